#include "os/lock.h"

#include "os/posix.h"
#include "os/process.h"

#include <sys/file.h>

OsError tryLockFile(const File &file, bool &locked)
{
    locked = ::flock(file.native(), LOCK_EX | LOCK_NB) == 0;
    if (locked || errno == EWOULDBLOCK)
        return {};
    return lastError();
}

OsError lockFile(const File &file)
{
    // No retry on EINTR: an interruption ends the wait.
    if (::flock(file.native(), LOCK_EX) == 0)
        return {};
    return errno == EINTR && interruption() ? interruptedWait : lastError();
}
