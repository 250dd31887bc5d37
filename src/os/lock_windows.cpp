#include "os/lock.h"

#include <QString>

#include <windows.h>

namespace {

bool lockWhole(const File &file, DWORD flags)
{
    OVERLAPPED whole{};
    return LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole);
}

// Byte locks on Windows are mandatory, and a directory takes none: its lock
// is a mutex named after its identity, the same for every path that leads
// there. Empty when the directory cannot be known.
std::wstring mutexName(const Dir &dir)
{
    DirId id;
    if (dirIdOf(dir, id))
        return std::wstring();
    return (QStringLiteral("Local\\kelvor-dir-%1-%2").arg(id.volume, 0, 16).arg(id.index, 0, 16)).toStdWString();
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

NativeDirLock DirLockTraits::closed()
{
    return nullptr;
}

void DirLockTraits::close(NativeDirLock &lock)
{
    ReleaseMutex(lock);
    CloseHandle(lock);
}

namespace {

// An abandoned mutex is one whose run died holding it: it is ours now.
void waitForMutex(const Dir &dir, DirLock &lock, DWORD milliseconds, bool &busy)
{
    busy = false;
    const std::wstring name = mutexName(dir);
    const HANDLE mutex = name.empty() ? nullptr : CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex)
        return; // no lock to be had: as without one
    const DWORD waited = WaitForSingleObject(mutex, milliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock = DirLock(mutex);
        return;
    }
    busy = waited == WAIT_TIMEOUT;
    CloseHandle(mutex);
}

} // namespace

OsError tryLockDir(const Dir &dir, DirLock &lock, bool &busy)
{
    waitForMutex(dir, lock, 0, busy);
    return {};
}

OsError lockDir(const Dir &dir, DirLock &lock)
{
    bool busy = false;
    waitForMutex(dir, lock, INFINITE, busy);
    return {};
}
