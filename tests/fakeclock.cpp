// A clock set forward by FAKECLOCK_SECONDS, for a program run with it
// preloaded (LD_PRELOAD): what a run leaves while the clock is ahead is then
// met by a run whose clock was set back. Only the wall clock moves.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

extern "C" int clock_gettime(clockid_t clock, struct timespec *time)
{
    using Real = int (*)(clockid_t, struct timespec *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME) {
        const char *seconds = std::getenv("FAKECLOCK_SECONDS");
        time->tv_sec += seconds ? std::atol(seconds) : 0;
    }
    return result;
}
