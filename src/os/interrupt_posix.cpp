#include "os/interrupt.h"

#include "os/posix.h"

#include <csignal>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace {

const int interruptingSignals[] = { SIGINT, SIGTERM, SIGHUP };

// What the handlers reach: they run between any two instructions.
volatile sig_atomic_t caughtSignal = 0;
// The programs running now, which an interruption is passed on to.
constexpr int mostChildren = 256;
volatile sig_atomic_t runningChildren[mostChildren] = {};
volatile sig_atomic_t runningCount = 0;
sigset_t caught; // the interrupting signals the tool catches: those not ignored at its start

void onInterrupt(int signal)
{
    caughtSignal = signal;
    for (int i = 0; i < runningCount; ++i) {
        if (runningChildren[i] > 0)
            ::kill(pid_t(runningChildren[i]), signal);
    }
}

// A program's end only has to wake a wait (ppoll) up.
void onChildEnd(int)
{
}

} // namespace

const sigset_t &caughtInterrupts()
{
    return caught;
}

void passInterruptionsTo(const pid_t *pids, int count)
{
    // The handler reads the count first: never past what is set.
    runningCount = 0;
    count = count < mostChildren ? count : mostChildren;
    for (int i = 0; i < count; ++i)
        runningChildren[i] = pids[i];
    runningCount = count;
}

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
        const timespec timeout{ time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000 };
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
