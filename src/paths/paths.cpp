#include "paths/paths.h"

#include <QFile>

QByteArray joinPath(const QByteArray &dir, const QByteArray &name)
{
    if (dir.isEmpty())
        return name;
    if (dir.endsWith('/'))
        return dir + name;
    return dir + '/' + name;
}

QByteArray nativeForm(const QByteArray &path, char separator)
{
    QByteArray native = path;
    return native.replace('/', separator);
}

QString displayText(const QByteArray &path, char separator)
{
#ifdef Q_OS_WIN
    QString text = QString::fromUtf8(path);
#else
    QString text = QFile::decodeName(path);
#endif
    return text.replace(QLatin1Char('/'), QLatin1Char(separator));
}

QByteArray pathBytes(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}
