#include "os/ownfile.h"

#include "os/files.h"
#include "os/lock.h"
#include "os/posix.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's own: theirs, and writable by nobody else.
bool isOwn(const struct stat &status)
{
    return status.st_uid == ::geteuid() && !(status.st_mode & (S_IWGRP | S_IWOTH));
}

// What the open file is; notOwn unless a regular file of the user's own.
OsError ownRegularFile(int fd, struct stat &status)
{
    if (::fstat(fd, &status) != 0)
        return lastError();
    return S_ISREG(status.st_mode) && isOwn(status) ? OsError{} : notOwn;
}

OsError openOwnDir(const QByteArray &path, Dir &dir)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? notOwn : lastError();
    Dir opened(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return lastError();
    if (!isOwn(status))
        return notOwn;
    dir = std::move(opened);
    return {};
}

// The directory, made for the user alone where it is missing: its parent too
// when that is missing, below a directory of the user's own.
OsError ensureOwnDir(const QByteArray &path, Dir &dir, int depth = 0)
{
    OsError error = openOwnDir(path, dir);
    if (!isMissing(error) || depth > 1)
        return error;
    const int slash = int(path.lastIndexOf('/'));
    if (slash <= 0)
        return error;
    Dir parent;
    if (const OsError parentError = ensureOwnDir(path.left(slash), parent, depth + 1))
        return parentError;
    const QByteArray name = path.mid(slash + 1);
    if (::mkdirat(parent.native(), name.constData(), 0700) != 0 && errno != EEXIST)
        return lastError();
    return openOwnDir(path, dir);
}

} // namespace

namespace {

// The file name in dir whole, up to most bytes (tooLarge when it holds more);
// a missing file reads as empty.
OsError readIn(const Dir &dir, const char *name, qint64 most, QByteArray &content)
{
    content.clear();
    const int fd = ::openat(dir.native(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? OsError{} : errno == ELOOP ? notOwn : lastError();
    const File file(fd);
    struct stat status;
    if (const OsError error = ownRegularFile(fd, status))
        return error;
    if (status.st_size > most)
        return tooLarge;
    content.resize(int(status.st_size));
    qint64 got = 0;
    if (const OsError error = readFile(file, content.data(), content.size(), got))
        return error;
    content.resize(int(got));
    return {};
}

} // namespace

OsError readOwnFile(const QString &dirPath, const char *name, qint64 most, QByteArray &content)
{
    content.clear();
    Dir dir;
    const OsError error = openOwnDir(QFile::encodeName(dirPath), dir);
    if (isMissing(error))
        return {};
    return error ? error : readIn(dir, name, most, content);
}

OsError changeOwnFile(const QString &dirPath, const char *name, qint64 most,
                      const std::function<QByteArray(const QByteArray &content)> &change)
{
    Dir dir;
    if (const OsError error = ensureOwnDir(QFile::encodeName(dirPath), dir))
        return error;
    DirLock lock;
    const LockResult locked = lockDir(dir, lock);
    if (locked.state != LockState::Held)
        return locked.state == LockState::Interrupted ? interruptedWait : locked.error;
    QByteArray content;
    const OsError readError = readIn(dir, name, most, content);
    if (readError && readError != tooLarge)
        return readError;
    const QByteArray changed = change(content);
    const QByteArray temporary = QByteArray(name) + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    const int fd = ::openat(dir.native(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return lastError();
    OsError error = writeFile(File(fd), changed);
    if (!error && ::renameat(dir.native(), temporary.constData(), dir.native(), name) != 0)
        error = lastError();
    if (error)
        ::unlinkat(dir.native(), temporary.constData(), 0);
    return error;
}

QString ownCacheDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/kelvor");
}

OsError openOwnFile(const QString &dirPath, const char *name, File &file)
{
    Dir dir;
    const OsError error = openOwnDir(QFile::encodeName(dirPath), dir);
    if (isMissing(error))
        return {};
    if (error)
        return error;
    const int fd = ::openat(dir.native(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? OsError{} : errno == ELOOP ? notOwn : lastError();
    File opened(fd);
    struct stat status;
    if (const OsError error = ownRegularFile(fd, status))
        return error;
    file = std::move(opened);
    return {};
}

namespace {

// The name of the new content beside name.
QByteArray replacementOf(const char *name)
{
    return QByteArray(name) + ".new";
}

} // namespace

OsError startOwnReplacement(const QString &dirPath, const char *name, File &file, bool &busy)
{
    busy = false;
    Dir dir;
    if (const OsError error = ensureOwnDir(QFile::encodeName(dirPath), dir))
        return error;
    // One name for every run: a run killed while it wrote leaves it to the
    // next, never a file more. Its lock, held until the file is closed,
    // tells a run that writes it now from one that is gone.
    const QByteArray temporary = replacementOf(name);
    const int fd = ::openat(dir.native(), temporary.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                            0600);
    if (fd < 0)
        return errno == ELOOP ? notOwn : lastError();
    File opened(fd);
    struct stat status;
    if (const OsError error = ownRegularFile(fd, status))
        return error;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        return busy ? OsError{} : lastError();
    }
    // Locked only once the run before put it in name's place: it is that
    // run's content now, not this one's to write.
    struct stat named;
    if (::fstatat(dir.native(), temporary.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != status.st_ino
        || named.st_dev != status.st_dev) {
        busy = true;
        return {};
    }
    if (::ftruncate(fd, 0) != 0)
        return lastError();
    file = std::move(opened);
    return {};
}

OsError finishOwnReplacement(const QString &dirPath, const char *name, File &file)
{
    Dir dir;
    OsError error = openOwnDir(QFile::encodeName(dirPath), dir);
    if (!error && ::renameat(dir.native(), replacementOf(name).constData(), dir.native(), name) != 0)
        error = lastError();
    if (error) // nothing of it is left behind
        dropOwnReplacement(dirPath, name, file);
    file.close();
    return error;
}

void dropOwnReplacement(const QString &dirPath, const char *name, File &file)
{
    Dir dir;
    if (!openOwnDir(QFile::encodeName(dirPath), dir))
        ::unlinkat(dir.native(), replacementOf(name).constData(), 0);
    file.close();
}
