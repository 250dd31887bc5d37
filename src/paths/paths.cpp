/*
 * Turns the tool's internal paths (bytes with '/' between names) into the forms the outside needs,
 * and text back into bytes: joined paths, native separators, decoded text, escaped one-line
 * display, the Win32 long form, PATH entry checks, the working directory as a root, reserved-name
 * warnings and a quoted command line. Every function is a pure string transform with no shared
 * state. pathText and pathBytes pick the encoding per platform, and displayText builds on
 * pathText.
 */
#include "paths/paths.h"

#include <QFile>

#include <algorithm>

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
    // path is const, so the replace works on a copy.
    QByteArray native = path;
    return native.replace('/', separator);
}

QString pathText(const QByteArray &path)
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(path);
#else
    return QFile::decodeName(path);
#endif
}

namespace {

// What a character that must not reach the console as it is shows as.
QString escaped(QChar c)
{
    switch (c.unicode()) {
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    case '\t':
        return QStringLiteral("\\t");
    }
    const int digits = c.unicode() < 0x100 ? 2 : 4;
    return QLatin1String(digits == 2 ? "\\x" : "\\u")
        + QString::number(c.unicode(), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

bool mustEscape(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

} // namespace

QString displayText(const QByteArray &path, char separator)
{
    // Printable ASCII, nearly every path, needs no decoding and no escape.
    if (std::all_of(path.begin(), path.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        QString shown = QString::fromLatin1(path);
        return separator == '/' ? shown : shown.replace(QLatin1Char('/'), QLatin1Char(separator));
    }
    const QString text = pathText(path);
    QString shown;
    shown.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('/'))
            shown += QLatin1Char(separator);
        else if (mustEscape(c))
            shown += escaped(c);
        else
            shown += c;
    }
    return shown;
}

QString win32LongPath(const QString &absolute)
{
    QString path = absolute;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The long prefix, or the device namespace's (\\.\), which names the same.
    if (path.startsWith(QLatin1String("//?/UNC/")) || path.startsWith(QLatin1String("//./UNC/")))
        path = QLatin1String("//") + path.mid(8);
    else if (path.startsWith(QLatin1String("//?/")) || path.startsWith(QLatin1String("//./")))
        path = path.mid(4);
    QString root;
    QString rest;
    // The long or device prefix is already stripped here, so "\\?\Volume{GUID}\p" arrives as
    // "Volume{GUID}/p" and gets its prefix back.
    if (path.startsWith(QLatin1String("Volume{"), Qt::CaseInsensitive)) {
        // A volume known by its GUID has no other name.
        const int end = int(path.indexOf(QLatin1Char('/')));
        root = QLatin1String("\\\\?\\") + path.left(end < 0 ? path.size() : end);
        rest = end < 0 ? QString() : path.mid(end + 1);
    } else if (path.startsWith(QLatin1String("//"))) {
        const int server = int(path.indexOf(QLatin1Char('/'), 2));
        // For "//server/share/x", server is 8 and share is 14, so root becomes
        // \\?\UNC\server\share and rest is "x"; without a share the whole remainder joins the
        // root.
        const int share = server < 0 ? -1 : int(path.indexOf(QLatin1Char('/'), server + 1));
        root = QLatin1String("\\\\?\\UNC\\") + path.mid(2, (share < 0 ? path.size() : share) - 2).replace(QLatin1Char('/'), QLatin1Char('\\'));
        rest = share < 0 ? QString() : path.mid(share + 1);
    } else if (path.size() >= 2 && path[1] == QLatin1Char(':') && (path.size() == 2 || path[2] == QLatin1Char('/'))) {
        // "C:" alone has an empty rest, which yields "\\?\C:\", the drive's root.
        root = QLatin1String("\\\\?\\") + path.left(2);
        rest = path.mid(2);
    } else {
        // A relative path comes back exactly as given, backslashes included.
        return absolute;
    }
    QStringList names;
    for (const QString &name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." with nothing left to remove is dropped, so "C:/../a" becomes \\?\C:\a.
        if (name == QLatin1String("..") && !names.isEmpty())
            names.removeLast();
        else if (name != QLatin1String("..") && name != QLatin1String("."))
            names << name;
    }
    return root + QLatin1Char('\\') + names.join(QLatin1Char('\\'));
}

bool isFullWindowsPath(const QString &entry)
{
    QString path = entry;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const bool drive = path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':')
        && path[2] == QLatin1Char('\\');
    // "\\server" passes; "\tools" fails because it starts with a single backslash, and "\\\x"
    // fails on its third character.
    const bool share = path.size() >= 3 && path.startsWith(QLatin1String("\\\\")) && path[2] != QLatin1Char('\\');
    return drive || share;
}

QString windowsRoot(const QString &currentDirectory)
{
    QString text = currentDirectory;
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A UNC prefix gives "//server/share/p": for "\\?\UNC\s\sh\p", mid(8) is "s\sh\p".
    for (const char *prefix : { "\\\\?\\UNC\\", "\\\\.\\UNC\\" }) {
        if (text.startsWith(QLatin1String(prefix)))
            return QLatin1String("//") + text.mid(8).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    for (const char *prefix : { "\\\\?\\", "\\\\.\\" }) {
        // A GUID volume keeps its prefix and comes out as "//?/Volume{GUID}/p".
        if (text.startsWith(QLatin1String(prefix)) && !text.mid(4).startsWith(QLatin1String("Volume{"), Qt::CaseInsensitive))
            text = text.mid(4);
    }
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString windowsNameProblem(const QString &name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QLatin1String("Windows drops the trailing ")
            + (name.endsWith(QLatin1Char('.')) ? QLatin1String("dot") : QLatin1String("space"))
            + QLatin1String(" of \"") + name + QLatin1String("\"");
    // Only the text before the first dot counts, trimmed and uppercased: "Aux .ui" gives "AUX" and
    // is reported.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    const QLatin1String devices[] = { QLatin1String("CON"), QLatin1String("PRN"), QLatin1String("AUX"),
                                      QLatin1String("NUL"), QLatin1String("CONIN$"), QLatin1String("CONOUT$") };
    // The superscript digits ¹, ² and ³ count as a port number too, so "com².h" is reported.
    const bool numbered = base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
        && (base[3].isDigit() || base[3] == QChar(0xB9) || base[3] == QChar(0xB2) || base[3] == QChar(0xB3));
    if (std::find(std::begin(devices), std::end(devices), base) != std::end(devices) || numbered)
        return QLatin1String("Windows takes \"") + name + QLatin1String("\" for a device");
    return QString();
}

QString windowsCommandLine(const QList<QByteArray> &arguments)
{
    QString line;
    for (const QByteArray &bytes : arguments) {
        const QString argument = QString::fromUtf8(bytes);
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        // An empty argument is not plain, so it is written as "" and still reaches the program as
        // an argument.
        const bool plain = !argument.isEmpty() && std::none_of(argument.begin(), argument.end(), [](QChar c) {
            return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v')
                || c == QLatin1Char('"');
        });
        if (plain) {
            line += argument;
            continue;
        }
        // Backslashes are plain unless they come before a quote: then each
        // is doubled, and the quote escaped. The closing quote counts too.
        line += QLatin1Char('"');
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b is
            // written as "a\\\"b".
            if (c == QLatin1Char('"'))
                line += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            else
                line += QString(backslashes, QLatin1Char('\\'));
            backslashes = 0;
            line += c;
        }
        line += QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
    }
    return line;
}

QByteArray pathBytes(const QString &path)
{
#ifdef Q_OS_WIN
    // Windows paths inside the tool are UTF-8, the reverse of pathText; elsewhere the file
    // system's local encoding is used.
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}
