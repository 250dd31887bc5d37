#include "report/commandlog.h"

#include "report/report.h"

#include <QFile>

namespace {

QFile &logFile()
{
    static QFile file(QStringLiteral("kelvor-log.txt"));
    return file;
}

} // namespace

void openCommandLog()
{
    QFile &file = logFile();
    // Text mode: the platform's line ends, CRLF on Windows.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        logWarning(QLatin1String("cannot write ") + file.fileName() + QLatin1String(": ") + file.errorString()
                   + QLatin1String("; commands are not logged"));
}

void recordCommand(const QByteArray &commandLine)
{
    QFile &file = logFile();
    if (!file.isOpen())
        return;
    file.write(commandLine + '\n');
    file.flush();
}

void closeCommandLog()
{
    logFile().close();
}
