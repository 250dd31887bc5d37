#include "os/os.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const int notRegularFile = -1;

namespace {

// Every descriptor the tool opens is closed across exec: a generator gets the
// standard streams and nothing else.
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

FileTime modifiedOf(const struct stat &status)
{
    return { qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec) };
}

FileType fileTypeOf(mode_t mode)
{
    return S_ISREG(mode) ? FileType::Regular : S_ISDIR(mode) ? FileType::Directory : FileType::Other;
}

int failure()
{
    return errno ? errno : EIO;
}

EntryType entryTypeOf(mode_t mode)
{
    return S_ISREG(mode) ? EntryType::File : S_ISDIR(mode) ? EntryType::Dir : EntryType::Other;
}

// What an entry is, from the listing's own type where it has one: only links
// (and file systems that give no type) cost a stat.
int classify(int dirFd, const char *name, unsigned char type, DirEntry &entry)
{
    entry.isLink = type == DT_LNK;
    entry.type = EntryType::Other; // a FIFO, socket or device: never opened
    switch (type) {
    case DT_REG:
        entry.type = EntryType::File;
        return 0;
    case DT_DIR:
        entry.type = EntryType::Dir;
        return 0;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return 0;
    }
    struct stat status;
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : failure(); // gone since the listing
        entry.isLink = S_ISLNK(status.st_mode);
    }
    if (entry.isLink && ::fstatat(dirFd, name, &status, 0) != 0) {
        // A dangling link leads to nothing; one that cannot be followed for
        // any other reason hides something.
        return errno == ENOENT ? 0 : failure();
    }
    entry.type = entryTypeOf(status.st_mode);
    if (entry.isLink)
        entry.target = { status.st_dev, status.st_ino };
    return 0;
}

} // namespace

bool operator==(const DirId &a, const DirId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool operator<(const FileTime &a, const FileTime &b)
{
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

int openWorkingDir(Dir &dir)
{
    dir.fd = ::open(".", dirFlags);
    return dir.fd < 0 ? failure() : 0;
}

int workingDirPath(QByteArray &path)
{
    // glibc sizes the buffer itself, whatever the length of the path.
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return failure();
    path = QByteArray(cwd);
    ::free(cwd);
    return 0;
}

int openSubdir(const Dir &parent, const char *name, bool followLink, Dir &dir)
{
    do
        dir.fd = ::openat(parent.fd, name, dirFlags | (followLink ? 0 : O_NOFOLLOW));
    while (dir.fd < 0 && errno == EINTR);
    return dir.fd < 0 ? failure() : 0;
}

bool isOpen(const Dir &dir)
{
    return dir.fd >= 0;
}

void closeDir(Dir &dir)
{
    if (dir.fd >= 0)
        ::close(dir.fd);
    dir.fd = -1;
}

int dirIdOf(const Dir &dir, DirId &id)
{
    struct stat status;
    if (::fstat(dir.fd, &status) != 0)
        return failure();
    id = { status.st_dev, status.st_ino };
    return 0;
}

int listDir(const Dir &dir, const std::function<void(const DirEntry &)> &visit,
            const std::function<void(const char *, int)> &entryError)
{
    // getdents64 straight on the walk's own descriptor: fdopendir would cost a
    // stat and an fcntl a directory. One buffer for the run; entries are
    // handed on before the next read.
    alignas(8) static char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(dir.fd, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure();
        }
        for (ssize_t at = 0; at < got;) {
            const auto *raw = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += raw->d_reclen;
            if (raw->d_name[0] == '.')
                continue;
            DirEntry entry{ raw->d_name, int(std::strlen(raw->d_name)), EntryType::Other, false, {} };
            if (const int error = classify(dir.fd, raw->d_name, raw->d_type, entry))
                entryError(raw->d_name, error);
            else
                visit(entry);
        }
    }
}

int openFileAt(const Dir &dir, const char *name, int &fd)
{
    do
        fd = ::openat(dir.fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 && errno != ENOENT ? failure() : 0;
}

int fileStatusOf(int fd, FileStatus &status)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return failure();
    if (!S_ISREG(info.st_mode))
        return notRegularFile;
    status = { FileType::Regular, modifiedOf(info) };
    return 0;
}

qint64 readFile(int fd, char *buffer, qint64 size)
{
    qint64 got;
    do
        got = ::read(fd, buffer, size_t(size));
    while (got < 0 && errno == EINTR);
    return got;
}

void closeFile(int fd)
{
    ::close(fd);
}

int statAt(const Dir &dir, const char *name, FileStatus &status)
{
    struct stat info;
    if (::fstatat(dir.fd, name, &info, 0) != 0) {
        status = {};
        return errno == ENOENT ? 0 : failure();
    }
    status = { fileTypeOf(info.st_mode), modifiedOf(info) };
    return 0;
}

int removeAt(const Dir &dir, const char *name)
{
    return ::unlinkat(dir.fd, name, 0) != 0 ? failure() : 0;
}

QByteArray findOnPath(const QByteArray &name)
{
    // Only absolute entries: a relative one ("." or "tools") would resolve
    // against the project being scanned. Empty entries are skipped for the
    // same reason.
    const char *path = ::getenv("PATH");
    if (!path)
        return QByteArray();
    for (const QByteArray &entry : QByteArray(path).split(':')) {
        if (!entry.startsWith('/'))
            continue;
        const QByteArray candidate = entry + '/' + name;
        struct stat info;
        if (::stat(candidate.constData(), &info) == 0 && S_ISREG(info.st_mode)
            && ::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return QByteArray();
}

int runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    pid_t pid;
    if (const int error = ::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv.data(), environ))
        return error;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return failure();
    }
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return 0;
}

QString errorText(int error)
{
    if (error == notRegularFile)
        return QStringLiteral("not a regular file");
    return QString::fromLocal8Bit(std::strerror(error));
}

void guardStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open() takes the lowest free number: this one.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd)
                ::close(opened);
        }
    }
}

int maxOpenDirs()
{
    // Room for the standard streams, the log, a header and what the runtime
    // keeps; a process may be allowed as few as a few dozen descriptors.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    return int(std::clamp<rlim_t>(limit.rlim_cur / 2, 3, 64));
}
