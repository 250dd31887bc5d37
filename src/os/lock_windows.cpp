#include "os/lock.h"

#include <windows.h>

namespace {

bool lockWhole(const File &file, DWORD flags)
{
    OVERLAPPED whole{};
    return LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole);
}

} // namespace

OsError tryLockFile(const File &file, bool &locked)
{
    locked = lockWhole(file, LOCKFILE_FAIL_IMMEDIATELY);
    if (locked || GetLastError() == ERROR_LOCK_VIOLATION)
        return {};
    return OsError{ int(GetLastError()) };
}

OsError lockFile(const File &file)
{
    return lockWhole(file, 0) ? OsError{} : OsError{ int(GetLastError()) };
}
