#pragma once

// Files of the user's own, outside every project: the generators' versions
// cache and the record of headers. Such a file is used only when it and its
// directory belong to the user running the tool, are no links, and may be
// written by nobody else (as ssh takes its files): another user, or a
// project, cannot plant what the tool believes, nor make it write elsewhere.

#include "os/error.h"
#include "os/files.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The directory, or the file in it, is not the user's own in that sense.
constexpr OsError notOwn{ -4 };

// Reads the file name in dir whole, up to most bytes (tooLarge when it holds
// more). A missing file or directory reads as empty.
OsError readOwnFile(const QString &dir, const char *name, qint64 most, QByteArray &content);
// Replaces the file name in dir with what change makes of its content now
// (empty when it is missing or holds more than most bytes), under the
// directory's lock: runs that change it at once wait for each other, and
// none loses what another wrote. The new content is written to a file of
// its own beside it, renamed over it, so that nothing is ever written
// through a name. The directory is made, for the user alone, when it and
// its parent are missing and the parent above is the user's own.
OsError changeOwnFile(const QString &dir, const char *name, qint64 most,
                      const std::function<QByteArray(const QByteArray &content)> &change);

// The tool's directory in the user's cache directory ($XDG_CACHE_HOME, else
// ~/.cache; %LOCALAPPDATA%\cache on Windows); empty when there is none.
QString ownCacheDir();

// Opens the file name in dir to be read as it streams by. A missing file or
// directory is no error: file stays closed.
OsError openOwnFile(const QString &dir, const char *name, File &file);

// Starts a new content for the file name in dir, written as it comes into a
// file of its own beside it (file), which this run alone writes: while
// another run writes one, busy says so and nothing is started. The
// directory is made as changeOwnFile makes it.
OsError startOwnReplacement(const QString &dir, const char *name, File &file, bool &busy);
// Puts what was written in name's place at once, whole; or drops it. Either
// closes file.
OsError finishOwnReplacement(const QString &dir, const char *name, File &file);
void dropOwnReplacement(const QString &dir, const char *name, File &file);
