#pragma once

// The tool's calls into the operating system: this one interface, and one
// file for each platform (os_posix.cpp, os_windows.cpp).
//
// Names and paths are bytes. On Unix they are the file system's own, so every
// name is found, opened and handed on exactly as it is; on Windows they are
// UTF-8, turned into the system's wide text inside these calls. A failed call
// returns an error number, which errorText() puts into words; 0 is success.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#ifndef Q_OS_WIN
#include <sys/types.h>
#endif

// A directory the walk has open: on Unix a descriptor, on Windows its path.
struct Dir {
#ifdef Q_OS_WIN
    QString path;
#else
    int fd = -1;
#endif
};

// Which directory a handle or a link names, so that a link leading back up the
// walk is noticed.
struct DirId {
#ifdef Q_OS_WIN
    QString canonicalPath;
#else
    dev_t device = 0;
    ino_t inode = 0;
#endif
};
bool operator==(const DirId &a, const DirId &b);

// A modification time as the file system keeps it, compared as it is: no
// rounding, no time zone.
struct FileTime {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
};
inline bool operator<(const FileTime &a, const FileTime &b)
{
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}
inline bool operator==(const FileTime &a, const FileTime &b)
{
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}
inline bool operator!=(const FileTime &a, const FileTime &b)
{
    return !(a == b);
}

enum class FileType { Missing, Regular, Directory, Other };

struct FileStatus {
    FileType type = FileType::Missing;
    FileTime modified;
};

// One entry of a directory listing: Regular, Directory or Other. Links count
// as what they lead to; a link to a directory carries that directory's
// identity.
struct DirEntry {
    const char *name; // valid during the callback only
    int nameLength;
    FileType type;
    bool isLink;
    DirId target;
};

int openWorkingDir(Dir &dir);
// The working directory's absolute path, with '/' between names.
int workingDirPath(QByteArray &path);
// A subdirectory of parent; followLink false refuses a link.
int openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir);
bool isOpen(const Dir &dir);
void closeDir(Dir &dir);
int dirIdOf(const Dir &dir, DirId &id);
// How many directories the walk may keep open at once.
int maxOpenDirs();

// Calls visit for every entry but the hidden ones (a leading dot; on Windows
// also the system's hidden and system entries). Errors met on single entries
// go to entryError with the entry's name; the return value is the error that
// stopped the listing, if any.
int listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
            const std::function<void(const char *name, int error)> &entryError);

// Opens a file for reading without ever blocking, even when it is a FIFO
// that took a regular file's place since the listing: check fileStatusOf
// before its content counts. One that is gone leaves fd at -1 and is no
// error.
int openFileAt(const Dir &dir, const char *name, int &fd);
// The open file's status; notRegularFile for anything but a regular file.
int fileStatusOf(int fd, FileStatus &status);
// Reads up to size bytes; fewer only at the end of the file. -1 on error.
qint64 readFile(int fd, char *buffer, qint64 size);
void closeFile(int fd);

// The entry, links followed or not (a link not followed is Other); a missing
// file is no error. name may be a relative path with several names, or an
// absolute one.
int statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks = true);
int removeAt(const Dir &dir, const char *name);

// A file opened for writing, never through a link and without blocking, and
// not truncated; notRegularFile for anything but a regular file.
int openForWriting(const char *name, int &fd);
// An exclusive lock on the whole file, held until it is closed. lockFile
// waits for it, and gives up with EINTR when the tool is interrupted.
bool tryLockFile(int fd);
int lockFile(int fd);
int truncateFile(int fd);
int writeFile(int fd, const QByteArray &bytes);

// A program of that name in an absolute directory of PATH, or an empty array.
QByteArray findOnPath(const QByteArray &name);

struct ProgramEnd {
    bool crashed = false;
    int exitCode = 0;
};
// Starts program with arguments (argv[0] is the program's path) and waits for
// it to end. No shell; standard input, output and error are the tool's own.
// An interrupting signal that reaches the tool meanwhile is passed on to it.
int runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end);

// The error number for a file that is not a regular file; errorText says
// "it is not a regular file".
extern const int notRegularFile;
QString errorText(int error);

// SIGINT, SIGTERM and SIGHUP no longer end the tool at once: they are noted
// (and passed on to a running generator), so that it can clean up first.
void catchInterrupts();
// The signal that interrupted the run, or 0.
int interruption();
// Ends the process as that signal would have, once everything is cleaned up.
[[noreturn]] void endByInterruption(int signal);

// Opens the null device onto any of descriptors 0, 1 and 2 that is closed,
// so that nothing the tool opens later takes their place.
void guardStandardStreams();
