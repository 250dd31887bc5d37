#include "os/lock.h"

#include "os/posix.h"
#include "os/process.h"

#include <sys/file.h>

namespace {

// How long a waiting run sleeps between two tries: short against a
// generator's run, long against a try.
constexpr int pollMilliseconds = 20;

// Waits for a lock with tries and sleeps rather than a blocking flock: a
// signal that comes just before a blocking call would be swallowed, and the
// wait would go on for ever.
OsError waitForLock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return {};
        if (errno != EWOULDBLOCK && errno != EINTR)
            return lastError();
        if (!pauseUnlessInterrupted(pollMilliseconds))
            return interruptedWait;
    }
}

} // namespace

OsError tryLockFile(const File &file, bool &locked)
{
    locked = ::flock(file.native(), LOCK_EX | LOCK_NB) == 0;
    if (locked || errno == EWOULDBLOCK)
        return {};
    return lastError();
}

OsError lockFile(const File &file)
{
    return waitForLock(file.native());
}

NativeDirLock DirLockTraits::closed()
{
    return -1;
}

void DirLockTraits::close(NativeDirLock &lock)
{
    ::flock(lock, LOCK_UN);
}

OsError tryLockDir(const Dir &dir, DirLock &lock, bool &busy)
{
    busy = false;
    if (::flock(dir.native(), LOCK_EX | LOCK_NB) == 0)
        lock = DirLock(dir.native());
    else
        busy = errno == EWOULDBLOCK;
    return {}; // no locks on this file system: as without one
}

OsError lockDir(const Dir &dir, DirLock &lock)
{
    const OsError error = waitForLock(dir.native());
    if (error == interruptedWait)
        return error;
    // ENOLCK and the like: a file system without locks (some network
    // mounts) keeps runs apart no worse than before.
    if (!error)
        lock = DirLock(dir.native());
    return {};
}
