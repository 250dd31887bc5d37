/*
 * Turns an OsError into words and sorts system codes by cause. errorText handles the tool's own
 * negative codes first and gives any other code to the system's message, from FormatMessageW on
 * Windows and strerror elsewhere. Each predicate compares against that platform's numbers.
 */
#include "os/error.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString systemErrorText(int code)
{
#ifdef Q_OS_WIN
    wchar_t *text = nullptr;
    // ALLOCATE_BUFFER has the system allocate the text and store its pointer in text, hence the
    // cast and the LocalFree below; MAX_WIDTH_MASK drops the message's line breaks. A length of 0
    // means no message was found.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    // A sentence's closing full stop would sit oddly inside our own lines.
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    // A code the system has no words for, say 1234, reads "error 1234".
    return message.isEmpty() ? QStringLiteral("error %1").arg(code) : message;
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

} // namespace

QString errorText(OsError error)
{
    if (error == notRegularFile)
        return QStringLiteral("it is not a regular file");
    if (error == interruptedWait)
        return QStringLiteral("interrupted");
    if (error == otherNames)
        return QStringLiteral("it has other names (hard links)");
    // The code -4 has no constant in error.h, so it is compared by number.
    if (error.code == -4)
        return QStringLiteral("it is a link, another user's, or writable by others");
    if (error == tooLarge)
        return QStringLiteral("it is larger than it may be");
    if (error == movedAway)
        return QStringLiteral("it was moved during the walk");
    return systemErrorText(error.code);
}

bool isMissing(OsError error)
{
#ifdef Q_OS_WIN
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
#else
    return error.code == ENOENT;
#endif
}

bool alreadyExists(OsError error)
{
#ifdef Q_OS_WIN
    return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
#else
    return error.code == EEXIST;
#endif
}

bool heldByAnother(OsError error)
{
#ifdef Q_OS_WIN
    return error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION;
#else
    // Unix has no sharing violations, so this is always false there.
    Q_UNUSED(error);
    return false;
#endif
}

bool outOfDescriptors(OsError error)
{
#ifdef Q_OS_WIN
    return error.code == ERROR_TOO_MANY_OPEN_FILES;
#else
    // EMFILE is the process's own limit and ENFILE the system-wide one.
    return error.code == EMFILE || error.code == ENFILE;
#endif
}
