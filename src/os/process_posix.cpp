#include "os/process.h"

#include "os/posix.h"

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

namespace {

const int interruptingSignals[] = { SIGINT, SIGTERM, SIGHUP };
// How long a program that was passed an interruption may take to end before
// it is killed.
constexpr int graceSeconds = 5;

volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t runningChild = 0;
sigset_t caught; // the interrupting signals the tool catches: those not ignored at its start

void onInterrupt(int signal)
{
    caughtSignal = signal;
    if (runningChild > 0)
        ::kill(pid_t(runningChild), signal);
}

// A program's end only has to wake a wait (ppoll) up.
void onChildEnd(int)
{
}

// The signals that wake a wait: the interruptions and a program's end.
sigset_t wakingSignals()
{
    sigset_t set = caught;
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

// Starts the program with the signal mask and dispositions it should have:
// those the tool catches at their defaults, those it found ignored still
// ignored. On Linux it dies with the tool, whatever ends the tool.
OsError spawn(const QByteArray &program, char *const argv[], const sigset_t &childMask, pid_t &pid)
{
    const pid_t parent = ::getpid();
    volatile int execError = 0;
    pid = ::vfork();
    if (pid == 0) {
        // The child shares the parent's memory until it execs: only system
        // calls here.
        for (int signal : interruptingSignals) {
            if (sigismember(&caught, signal))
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

void catchInterrupts()
{
    // A program's end may be ignored by whoever started the tool; it must
    // not be, or the end of every generator is lost ("No child processes").
    struct sigaction childEnd {};
    childEnd.sa_handler = onChildEnd;
    sigemptyset(&childEnd.sa_mask);
    childEnd.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &childEnd, nullptr);

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait ends
    sigemptyset(&caught);
    for (int signal : interruptingSignals) {
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN) // nohup and the like: it stays ignored
            continue;
        sigaddset(&caught, signal);
        ::sigaction(signal, &action, nullptr);
    }
}

int interruption()
{
    return caughtSignal;
}

bool pauseUnlessInterrupted(int milliseconds)
{
    // The signals are blocked until ppoll lets them in, so that one coming
    // between the check and the sleep still wakes it.
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &caught, &before);
    if (!caughtSignal) {
        const timespec timeout = fromMilliseconds(milliseconds);
        ::ppoll(nullptr, 0, &timeout, &before);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return !caughtSignal;
}

void endByInterruption(int signal)
{
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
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
    if (caughtSignal) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return interruptedWait;
    }
    pid_t pid = 0;
    if (const OsError error = spawn(program, argv.data(), before, pid)) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return error;
    }
    runningChild = pid;

    // What the wait lets in: the mask the tool was started with, and always
    // a program's end.
    sigset_t waiting = before;
    sigdelset(&waiting, SIGCHLD);
    int status = 0;
    OsError error;
    qint64 killAt = -1; // once interrupted: when the grace period ends
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR) {
            error = lastError();
            break;
        }
        if (caughtSignal && killAt < 0)
            killAt = nowMilliseconds() + graceSeconds * 1000;
        if (killAt >= 0 && nowMilliseconds() >= killAt) {
            ::kill(pid, SIGKILL);
            killAt = nowMilliseconds() + 60 * 60 * 1000;
        }
        const timespec timeout = fromMilliseconds(killAt < 0 ? 0 : std::max<qint64>(killAt - nowMilliseconds(), 0));
        ::ppoll(nullptr, 0, killAt < 0 ? nullptr : &timeout, &waiting);
    }
    runningChild = 0;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error)
        return error;
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {};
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
