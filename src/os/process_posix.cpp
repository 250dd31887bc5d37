#include "os/process.h"

#include "os/files.h"
#include "os/interrupt.h"
#include "os/posix.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char **environ;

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

OsError fileIdentity(const QByteArray &path, FileIdentity &identity)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return lastError();
    identity.resolved = QByteArray(resolved);
    std::free(resolved);
    const int fd = ::open(identity.resolved.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    const File file(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return lastError();
    const auto number = [](qlonglong value) { return QByteArray::number(value); };
    identity.identity = identity.resolved + '\0' + number(qlonglong(info.st_dev)) + ':' + number(qlonglong(info.st_ino))
        + ':' + number(qlonglong(info.st_size)) + ':' + number(qlonglong(info.st_mtim.tv_sec)) + '.'
        + number(qlonglong(info.st_mtim.tv_nsec)) + ':' + number(qlonglong(info.st_ctim.tv_sec)) + '.'
        + number(qlonglong(info.st_ctim.tv_nsec));
    char head[2] = {};
    qint64 got = 0;
    identity.head.clear();
    if (S_ISREG(info.st_mode) && !readFile(file, head, sizeof head, got))
        identity.head = QByteArray(head, int(got));
    return {};
}

namespace {

// How long a program that was passed an interruption may take to end before
// it is killed.
constexpr int graceSeconds = 5;

// The signals that wake a wait: the interruptions and a program's end.
sigset_t wakingSignals()
{
    sigset_t set = caughtInterrupts();
    sigaddset(&set, SIGCHLD);
    return set;
}

timespec fromMilliseconds(qint64 milliseconds)
{
    return { time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000 };
}

qint64 nowMilliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Where a program's output goes when the tool reads it itself: its
// standard output and error into a pipe, its standard input from nothing.
struct Capture {
    int input = -1;   // the null device
    int output = -1;  // the pipe's end the program writes to
    int read = -1;    // the pipe's end the tool reads, without blocking
    QByteArray *text; // what the program wrote, up to 64 KiB
};

// Starts the program with the signal mask and dispositions it should have:
// those the tool catches at their defaults, those it found ignored still
// ignored. On Linux it dies with the tool, whatever ends the tool.
OsError spawn(const QByteArray &program, char *const argv[], const sigset_t &childMask, const Capture *capture,
              pid_t &pid)
{
    const pid_t parent = ::getpid();
    volatile int execError = 0;
    pid = ::vfork();
    if (pid == 0) {
        // The child shares the parent's memory until it execs: only system
        // calls here.
        if (capture) {
            ::dup2(capture->input, 0);
            ::dup2(capture->output, 1);
            ::dup2(capture->output, 2);
            // A question's group of its own, killed whole: nothing it
            // starts is left behind.
            ::setpgid(0, 0);
        }
        for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
            if (sigismember(&caughtInterrupts(), signal))
                ::signal(signal, SIG_DFL);
        }
        ::signal(SIGCHLD, SIG_DFL);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the tool is gone already
            ::_exit(127);
#endif
        ::sigprocmask(SIG_SETMASK, &childMask, nullptr);
        ::execve(program.constData(), argv, environ);
        execError = errno;
        ::_exit(127);
    }
    if (pid < 0)
        return lastError();
    if (execError != 0) {
        ::waitpid(pid, nullptr, 0);
        return OsError{ execError };
    }
    return {};
}

} // namespace

namespace {

// Reads what the program has written so far, up to limit bytes in all; the
// rest is read and dropped, so that the program never waits on a full pipe.
// False at the end of its output.
bool readSome(int fd, QByteArray &output, qint64 limit)
{
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        output.append(chunk, int(std::min<qint64>(got, std::max<qint64>(limit - output.size(), 0))));
    return got < 0 && (errno == EAGAIN || errno == EINTR);
}

// Runs the program and waits for it. A generator is passed an interruption,
// and killed when it takes longer than a grace period to end. A question
// (with capture, whose output is read) is killed with its whole process
// group at once when the tool is interrupted, when it takes longer than
// timeoutMs, and once it has ended, so that nothing it started lives on.
OsError run(const QByteArray &program, const QList<QByteArray> &arguments, const Capture *capture, int timeoutMs,
            ProgramEnd &end)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    // The waking signals are held back except inside ppoll: none is lost
    // between a check and the wait, and none reaches the handler before it
    // knows the child to pass it to.
    const sigset_t waking = wakingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waking, &before);
    if (interruption()) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return interruptedWait;
    }
    pid_t pid = 0;
    if (const OsError error = spawn(program, argv.data(), before, capture, pid)) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return error;
    }
    if (!capture)
        passInterruptionsTo(pid);
    const pid_t reached = capture ? -pid : pid; // what a kill reaches

    // What the wait lets in: the mask the tool was started with, and always
    // a program's end.
    sigset_t waiting = before;
    sigdelset(&waiting, SIGCHLD);
    int status = 0;
    OsError error;
    const qint64 startedAt = nowMilliseconds();
    qint64 killAt = timeoutMs > 0 ? startedAt + timeoutMs : -1; // when it is killed, if it still runs
    bool killed = false;
    bool reading = capture != nullptr;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR) {
            error = lastError();
            break;
        }
        const qint64 grace = capture ? 0 : graceSeconds * 1000;
        if (interruption() && !killed && (killAt < 0 || killAt > nowMilliseconds() + grace))
            killAt = nowMilliseconds() + grace;
        if (killAt >= 0 && !killed && nowMilliseconds() >= killAt) {
            ::kill(reached, SIGKILL);
            killed = true;
        }
        const timespec timeout = fromMilliseconds(std::max<qint64>(killAt - nowMilliseconds(), 0));
        pollfd readable{ reading ? capture->read : -1, POLLIN, 0 };
        ::ppoll(reading ? &readable : nullptr, reading ? 1 : 0, killAt >= 0 && !killed ? &timeout : nullptr,
                &waiting);
        if (reading && readable.revents)
            reading = readSome(capture->read, *capture->text, 64 * 1024);
    }
    if (capture) {
        readSome(capture->read, *capture->text, 64 * 1024);
        ::kill(reached, SIGKILL); // what it left running in its group
    }
    passInterruptionsTo(0);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error)
        return error;
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {};
}

} // namespace

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
{
    return run(program, arguments, nullptr, 0, end);
}

OsError askProgram(const QByteArray &program, const QList<QByteArray> &arguments, int timeoutMs, QByteArray &output,
                   ProgramEnd &end)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return lastError();
    const File readEnd(ends[0]);
    const File writeEnd(ends[1]);
    ::fcntl(readEnd.native(), F_SETFL, O_NONBLOCK);
    const File null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.isOpen())
        return lastError();
    const Capture capture{ null.native(), writeEnd.native(), readEnd.native(), &output };
    output.clear();
    return run(program, arguments, &capture, timeoutMs, end);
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
