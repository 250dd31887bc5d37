#include "os/os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/file.h>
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

// What an entry is, from the listing's own type where it has one: only links
// (and file systems that give no type) cost a stat.
int classify(int dirFd, const char *name, unsigned char type, DirEntry &entry)
{
    entry.isLink = type == DT_LNK;
    entry.type = FileType::Other; // a FIFO, socket or device: never opened
    switch (type) {
    case DT_REG:
        entry.type = FileType::Regular;
        return 0;
    case DT_DIR:
        entry.type = FileType::Directory;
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
    entry.type = fileTypeOf(status.st_mode);
    if (entry.isLink)
        entry.target = { status.st_dev, status.st_ino };
    return 0;
}

} // namespace

bool operator==(const DirId &a, const DirId &b)
{
    return a.device == b.device && a.inode == b.inode;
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
            DirEntry entry{ raw->d_name, int(std::strlen(raw->d_name)), FileType::Other, false, {} };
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

int statAt(const Dir &dir, const char *name, FileStatus &status, bool followLinks)
{
    struct stat info;
    if (::fstatat(dir.fd, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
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

int openForWriting(const char *name, int &fd)
{
    fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A link (ELOOP), a directory (EISDIR) or a FIFO without a reader
        // (ENXIO): not a file to write a log to.
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? notRegularFile : failure();
    }
    FileStatus status;
    if (const int error = fileStatusOf(fd, status)) {
        ::close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

bool tryLockFile(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int lockFile(int fd)
{
    // No retry on EINTR: an interruption ends the wait.
    return ::flock(fd, LOCK_EX) == 0 ? 0 : failure();
}

int truncateFile(int fd)
{
    return ::ftruncate(fd, 0) == 0 ? 0 : failure();
}

int writeFile(int fd, const QByteArray &bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t got = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (got < 0 && errno != EINTR)
            return failure();
        written += std::max<ssize_t>(got, 0);
    }
    return 0;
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

namespace {

const int interruptingSignals[] = { SIGINT, SIGTERM, SIGHUP };
volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t runningChild = 0;

void onInterrupt(int signal)
{
    caughtSignal = signal;
    if (runningChild > 0)
        ::kill(pid_t(runningChild), signal);
}

sigset_t interruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : interruptingSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void catchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait for the log's lock ends
    for (int signal : interruptingSignals)
        ::sigaction(signal, &action, nullptr);
}

int interruption()
{
    return caughtSignal;
}

void endByInterruption(int signal)
{
    ::signal(signal, SIG_DFL);
    const sigset_t set = interruptSet();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

int runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    // The interrupting signals wait until the child's pid is known, so that
    // none is lost between its start and the handler knowing whom to pass it
    // to; the child starts with them unblocked and at their defaults.
    const sigset_t interrupts = interruptSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &interrupts, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setsigdefault(&attributes, &interrupts);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.constData(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error == 0)
        runningChild = pid;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error != 0)
        return error;

    int status = 0;
    int waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    runningChild = 0;
    if (waited < 0)
        return failure();
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return 0;
}

QString errorText(int error)
{
    if (error == notRegularFile)
        return QStringLiteral("it is not a regular file");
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
