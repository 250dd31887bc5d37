#include "os/lock.h"

#include "os/windows.h"

#include <sddl.h>

namespace {

LockResult lockWhole(const File &file, DWORD flags)
{
    OVERLAPPED whole{};
    if (LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole))
        return { LockState::Held, {} };
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return { LockState::Busy, {} };
    return { LockState::Failed, lastError() };
}

// Byte locks on Windows are mandatory, and a directory takes none: its lock
// is a mutex named after its identity, the same for every path that leads
// there. Empty when the directory cannot be known.
QString mutexName(const Dir &dir)
{
    DirId id;
    if (dirIdOf(dir, id))
        return QString();
    return QStringLiteral("kelvor-dir-%1-%2").arg(id.volume, 0, 16).arg(id.index, 0, 16);
}

// The directory's mutex in the namespace all sessions share (a service and a
// desktop, two Remote Desktop users), where anyone may wait for it and let
// it go; else, where that is refused, in this session's.
HANDLE openMutex(const QString &name)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Everyone: SYNCHRONIZE | MUTEX_MODIFY_STATE.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
        SECURITY_ATTRIBUTES attributes{ sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
        const HANDLE global = CreateMutexExW(&attributes, wide(QStringLiteral("Global\\") + name), 0,
                                             SYNCHRONIZE | MUTEX_MODIFY_STATE);
        LocalFree(descriptor);
        if (global)
            return global;
    }
    return CreateMutexW(nullptr, FALSE, wide(QStringLiteral("Local\\") + name));
}

// An abandoned mutex is one whose run died holding it: it is ours now.
LockResult waitForMutex(const Dir &dir, DirLock &lock, DWORD milliseconds)
{
    const QString name = mutexName(dir);
    if (name.isEmpty())
        return { LockState::Failed, OsError{ ERROR_INVALID_NAME } };
    const HANDLE mutex = openMutex(name);
    if (!mutex)
        return { LockState::Failed, lastError() };
    const DWORD waited = WaitForSingleObject(mutex, milliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock = DirLock(mutex);
        return { LockState::Held, {} };
    }
    const LockResult result = waited == WAIT_TIMEOUT ? LockResult{ LockState::Busy, {} }
                                                     : LockResult{ LockState::Failed, lastError() };
    CloseHandle(mutex);
    return result;
}

} // namespace

LockResult tryLockFile(const File &file)
{
    return lockWhole(file, LOCKFILE_FAIL_IMMEDIATELY);
}

LockResult lockFile(const File &file)
{
    return lockWhole(file, 0);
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

LockResult tryLockDir(const Dir &dir, DirLock &lock)
{
    return waitForMutex(dir, lock, 0);
}

LockResult lockDir(const Dir &dir, DirLock &lock)
{
    return waitForMutex(dir, lock, INFINITE);
}
