#include "os/lock.h"

#include "os/interrupt.h"
#include "os/posix.h"

#include <sys/file.h>

namespace {

// How long a waiting run sleeps between two tries: short against a
// generator's run, long against a try.
constexpr int pollMilliseconds = 20;

LockResult tryLock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return { LockState::Held, {} };
    if (errno == EWOULDBLOCK || errno == EINTR)
        return { LockState::Busy, {} };
    return { LockState::Failed, lastError() };
}

// Waits for a lock with tries and sleeps rather than a blocking flock: a
// signal that comes just before a blocking call would be swallowed, and the
// wait would go on for ever.
LockResult waitForLock(int fd)
{
    for (;;) {
        const LockResult result = tryLock(fd);
        if (result.state != LockState::Busy)
            return result;
        if (!pauseUnlessInterrupted(pollMilliseconds))
            return { LockState::Interrupted, {} };
    }
}

LockResult keepIfHeld(const Dir &dir, DirLock &lock, const LockResult &result)
{
    if (result.state == LockState::Held)
        lock = DirLock(dir.native());
    return result;
}

} // namespace

LockResult tryLockFile(const File &file)
{
    return tryLock(file.native());
}

LockResult lockFile(const File &file)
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

LockResult tryLockDir(const Dir &dir, DirLock &lock)
{
    return keepIfHeld(dir, lock, tryLock(dir.native()));
}

LockResult lockDir(const Dir &dir, DirLock &lock)
{
    return keepIfHeld(dir, lock, waitForLock(dir.native()));
}
