#include "os/process.h"

#include "os/cpuquota.h"
#include "os/files.h"
#include "os/interrupt.h"
#include "os/posix.h"

#include <algorithm>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/mman.h>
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

QList<QByteArray> pathSearchedFor(const QByteArray &name)
{
    const QByteArray found = findOnPath(name);
    QList<QByteArray> searched;
    const char *path = ::getenv("PATH");
    for (const QByteArray &entry : QByteArray(path ? path : "").split(':')) {
        if (!entry.startsWith('/'))
            continue;
        searched << entry;
        if (found == entry + '/' + name)
            break;
    }
    return searched;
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

// What a program's standard streams are (-1: the tool's own), and whether
// it runs in a process group of its own.
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
    bool groupOfItsOwn = false;
};

// Starts the program with the signal mask and dispositions it should have:
// those the tool catches at their defaults, those it found ignored still
// ignored. On Linux it dies with the tool, whatever ends the tool.
OsError spawn(const QByteArray &program, char *const argv[], const sigset_t &childMask, const Streams &streams,
              pid_t &pid)
{
    const pid_t parent = ::getpid();
    volatile int execError = 0;
    pid = ::vfork();
    if (pid == 0) {
        // The child shares the parent's memory until it execs: only system
        // calls here.
        if (streams.input >= 0)
            ::dup2(streams.input, 0);
        if (streams.output >= 0)
            ::dup2(streams.output, 1);
        if (streams.error >= 0)
            ::dup2(streams.error, 2);
        // A question's group of its own, killed whole: nothing it starts is
        // left behind.
        if (streams.groupOfItsOwn)
            ::setpgid(0, 0);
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

// The arguments as execve takes them, ending in a null pointer; they live as
// long as arguments does.
std::vector<char *> argvOf(const QList<QByteArray> &arguments)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    return argv;
}

// Runs a question and waits for it, reading its output. It is killed with
// its whole process group at once when the tool is interrupted, when it
// takes longer than timeoutMs, and once it has ended, so that nothing it
// started lives on.
OsError ask(const QByteArray &program, const QList<QByteArray> &arguments, const Capture &capture, int timeoutMs,
            ProgramEnd &end)
{
    std::vector<char *> argv = argvOf(arguments);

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
    const Streams streams{ capture.input, capture.output, capture.output, true };
    if (const OsError error = spawn(program, argv.data(), before, streams, pid)) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return error;
    }
    const pid_t reached = -pid; // its whole group

    // What the wait lets in: the mask the tool was started with, and always
    // a program's end.
    sigset_t waiting = before;
    sigdelset(&waiting, SIGCHLD);
    int status = 0;
    OsError error;
    const qint64 startedAt = nowMilliseconds();
    qint64 killAt = timeoutMs > 0 ? startedAt + timeoutMs : -1; // when it is killed, if it still runs
    bool killed = false;
    bool reading = true;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR) {
            error = lastError();
            break;
        }
        if (interruption() && !killed)
            killAt = nowMilliseconds();
        if (killAt >= 0 && !killed && nowMilliseconds() >= killAt) {
            ::kill(reached, SIGKILL);
            killed = true;
        }
        const timespec timeout = fromMilliseconds(std::max<qint64>(killAt - nowMilliseconds(), 0));
        pollfd readable{ reading ? capture.read : -1, POLLIN, 0 };
        ::ppoll(reading ? &readable : nullptr, reading ? 1 : 0, killAt >= 0 && !killed ? &timeout : nullptr,
                &waiting);
        if (reading && readable.revents)
            reading = readSome(capture.read, *capture.text, 64 * 1024);
    }
    readSome(capture.read, *capture.text, 64 * 1024);
    ::kill(reached, SIGKILL); // what it left running in its group
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error)
        return error;
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {};
}

} // namespace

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
    return ask(program, arguments, capture, timeoutMs, end);
}

QList<QByteArray> programArguments(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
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

namespace {

// The generators running now, which an interruption is passed on to as it
// comes: the signal handler reads them.
std::vector<pid_t> running;

void passInterruptionsToRunning()
{
    passInterruptionsTo(running.data(), int(running.size()));
}

void noLongerRunning(pid_t pid)
{
    running.erase(std::remove(running.begin(), running.end(), pid), running.end());
    passInterruptionsToRunning();
}

ProgramEnd endOf(int status)
{
    ProgramEnd end;
    end.crashed = WIFSIGNALED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return end;
}

} // namespace

NativeProcess ProcessTraits::closed()
{
    return -1;
}

void ProcessTraits::close(NativeProcess &process)
{
    // Known to the handler no more before it is reaped: its id may be
    // another's then.
    noLongerRunning(pid_t(process));
    ::kill(pid_t(process), SIGKILL);
    ::waitpid(pid_t(process), nullptr, 0);
}

OsError openScratchFile(File &file)
{
#ifdef __linux__
    // In memory, where no disk is asked for a file of its own.
    const int memory = ::memfd_create("kelvor", MFD_CLOEXEC);
    if (memory >= 0) {
        file = File(memory);
        return {};
    }
#endif
    const char *tmp = ::getenv("TMPDIR");
    const QByteArray dir = tmp && *tmp ? QByteArray(tmp) : QByteArray("/tmp");
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) { // no unnamed files here: a named one, unnamed at once
        QByteArray name = dir + "/kelvor-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return lastError();
        ::unlink(name.constData());
    }
    file = File(fd);
    return {};
}

QString scratchPlace()
{
    const char *tmp = ::getenv("TMPDIR");
    return tmp && *tmp ? QLatin1String("$TMPDIR (") + QString::fromLocal8Bit(tmp) + QLatin1Char(')')
                       : QStringLiteral("/tmp");
}

OsError startProgram(const QByteArray &program, const QList<QByteArray> &arguments, const File &output,
                     const File &error, Process &process)
{
    std::vector<char *> argv = argvOf(arguments);
    // Held back until the program is known to the handler, so that an
    // interruption that comes meanwhile reaches it too.
    const sigset_t waking = wakingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waking, &before);
    pid_t pid = 0;
    OsError failed = interruption() ? interruptedWait : OsError{};
    if (!failed)
        failed = spawn(program, argv.data(), before, Streams{ -1, output.native(), error.native(), false }, pid);
    if (!failed) {
        process = Process(pid);
        running.push_back(pid);
        passInterruptionsToRunning();
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return failed;
}

OsError waitForOne(const std::vector<Process *> &programs, size_t &ended, ProgramEnd &end)
{
    const sigset_t waking = wakingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waking, &before);
    sigset_t waiting = before;
    sigdelset(&waiting, SIGCHLD);
    OsError result;
    for (bool found = false; !found;) {
        for (size_t i = 0; i < programs.size() && !found; ++i) {
            int status = 0;
            const pid_t pid = pid_t(programs[i]->native());
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                ended = i;
                end = endOf(status);
                noLongerRunning(pid); // the waking signals are held back: none reaches its id meanwhile
                programs[i]->release();
                found = true;
            }
        }
        if (!found && interruption()) {
            result = interruptedWait;
            break;
        }
        if (!found)
            ::ppoll(nullptr, 0, nullptr, &waiting);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

void waitForAll(const std::vector<Process *> &programs, std::vector<ProgramEnd> &ends)
{
    ends.assign(programs.size(), ProgramEnd());
    const sigset_t waking = wakingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waking, &before);
    sigset_t waiting = before;
    sigdelset(&waiting, SIGCHLD);
    qint64 killAt = -1;
    bool killed = false;
    const auto signalAll = [&programs](int signal) {
        for (const Process *program : programs) {
            if (program->isOpen())
                ::kill(pid_t(program->native()), signal);
        }
    };
    for (;;) {
        bool left = false;
        for (size_t i = 0; i < programs.size(); ++i) {
            const pid_t pid = pid_t(programs[i]->native());
            if (pid <= 0)
                continue;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ends[i] = endOf(status);
                noLongerRunning(pid);
                programs[i]->release();
            } else {
                left = true;
            }
        }
        if (!left)
            break;
        // An interruption that came before they were known to the handler
        // reaches them here; then they have a grace period to end.
        if (killAt < 0 && interruption()) {
            signalAll(interruption());
            killAt = nowMilliseconds() + graceSeconds * 1000;
        }
        if (killAt >= 0 && !killed && nowMilliseconds() >= killAt) {
            signalAll(SIGKILL);
            killed = true;
        }
        const timespec timeout = fromMilliseconds(std::max<qint64>(killAt - nowMilliseconds(), 0));
        ::ppoll(nullptr, 0, killAt >= 0 && !killed ? &timeout : nullptr, &waiting);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

int processorsUsable()
{
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
    // The control group's quota, at this one and every one above it, in
    // cgroup v2 or v1.
    const auto read = [](const QByteArray &path) {
        QByteArray text;
        if (FILE *file = ::fopen(path.constData(), "re")) {
            char chunk[4096];
            size_t got;
            while ((got = ::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 1024 * 1024)
                text.append(chunk, int(got));
            ::fclose(file);
        }
        return text;
    };
    if (const int quota = cpuQuotaProcessors(read("/proc/self/cgroup"), read("/proc/self/mountinfo"), read))
        count = std::min<long>(count, quota);
#endif
    return int(std::max<long>(count, 1));
}

bool scriptsRunByTheirLine()
{
    return true;
}

QByteArray ownProgram()
{
#ifdef __linux__
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && size_t(length) < sizeof path)
        return QByteArray(path, int(length));
#endif
    return QByteArray();
}
