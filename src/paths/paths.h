#pragma once

#include <QByteArray>
#include <QChar>
#include <QDir>
#include <QList>
#include <QString>

// Pure path helpers. Inside the tool a path is bytes with '/' between names
// (the file system's own bytes on Unix, UTF-8 on Windows); these turn it into
// what the outside sees. Each takes the directory separator as a parameter, so
// the Windows forms can be checked on any platform; the default is the native
// one.

inline char nativeSeparator()
{
    return char(QDir::separator().toLatin1());
}

// dir, '/' and name; no second separator when dir already ends in one (a root
// such as "/" or "C:/"), and name alone when dir is empty (the root itself,
// as a path relative to the root).
QByteArray joinPath(const QByteArray &dir, const QByteArray &name);

// Whether a path with '/' between names is absolute on either platform: it
// starts with '/', or with a drive and '/' (C:/dir).
inline bool isAbsolutePath(const QByteArray &path)
{
    return path.startsWith('/') || (path.size() > 2 && path.at(1) == ':' && path.at(2) == '/');
}

// The path with every forward slash replaced by the separator.
QByteArray nativeForm(const QByteArray &path, char separator = nativeSeparator());

// A path's bytes as text: the file system's own encoding on Unix, where a
// byte that is not text reads as a replacement character; UTF-8 on Windows.
QString pathText(const QByteArray &path);

// A path as messages show it: as text, in native form, and on one line: a
// control character (a line's end, a tab, an escape) is shown escaped, as
// \n, \r, \t or \xHH, and a line or paragraph separator as \u2028 or
// \u2029, so that no name can forge a line of its own.
QString displayText(const QByteArray &path, char separator = nativeSeparator());

// A path from text (a resource collection's, say) as the file system takes it.
QByteArray pathBytes(const QString &path);

// An absolute Windows path (C:/dir, or //server/share/dir for UNC, either
// separator) in the form Win32 takes past 260 characters: \\?\C:\dir,
// \\?\UNC\server\share\dir. That form is taken as it stands, so "." and
// ".." are resolved here, also in one that has the form already. One that is
// not absolute is left as it is.
QString win32LongPath(const QString &absolute);

// Whether a PATH entry names one directory wherever the tool runs: a drive
// and a root (C:\tools), or a share (\\server\share). Z:tools (from the
// drive's current directory) and \tools (from the current drive's root)
// depend on where the tool runs, and may lead into the project.
bool isFullWindowsPath(const QString &entry);

// The working directory as Windows gives it (C:\p, \\?\C:\p, \\?\UNC\s\sh\p,
// \\.\C:\p, \\?\Volume{GUID}\p) in the form the tool holds a root: '/'
// between names, without a long prefix where a plain form names the same
// directory; a volume known only by its GUID keeps it.
QString windowsRoot(const QString &currentDirectory);

// Why Windows would not reach a file by this name as it stands, or nothing:
// a name it reserves for a device (con.h, aux.ui, com1.h, with any
// extension), or one whose trailing dot or space it drops, so that "x." is
// read as "x". Either would send a generator to another file.
QString windowsNameProblem(const QString &name);

// The command line Windows hands a program, from its argument vector (UTF-8),
// quoted so that the program's C runtime splits it back into the same
// arguments: spaces, quotes, trailing backslashes and empty ones included.
QString windowsCommandLine(const QList<QByteArray> &arguments);
