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

// The path with every forward slash replaced by the separator.
QByteArray nativeForm(const QByteArray &path, char separator = nativeSeparator());

// A path as messages show it: decoded for reading (a byte that is not text
// shows as a replacement character), in native form.
QString displayText(const QByteArray &path, char separator = nativeSeparator());

// A path from text (a resource collection's, say) as the file system takes it.
QByteArray pathBytes(const QString &path);

// An absolute Windows path (C:/dir, or //server/share/dir for UNC, either
// separator) in the form Win32 takes past 260 characters: \\?\C:\dir,
// \\?\UNC\server\share\dir. That form is taken as it stands, so "." and
// ".." are resolved here, also in one that has the form already. One that is
// not absolute is left as it is.
QString win32LongPath(const QString &absolute);

// The command line Windows hands a program, from its argument vector (UTF-8),
// quoted so that the program's C runtime splits it back into the same
// arguments: spaces, quotes, trailing backslashes and empty ones included.
QString windowsCommandLine(const QList<QByteArray> &arguments);
