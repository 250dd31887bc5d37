#include "os/process.h"

#include "os/posix.h"

#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

OsError runProgram(const QByteArray &program, const QList<QByteArray> &arguments, ProgramEnd &end)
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
        return OsError{ error };

    int status = 0;
    int waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    runningChild = 0;
    if (waited < 0)
        return lastError();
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
