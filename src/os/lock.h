#pragma once

// The locks that keep two runs apart: the command log's, for two runs in one
// directory, and a directory's, for two runs that meet in one.

#include "os/files.h"

// How asking for a lock ended.
enum class LockState {
    Held,        // ours until it is released
    Busy,        // another process holds it (only a try says so)
    Interrupted, // the tool was interrupted while it waited
    Failed,      // no lock to be had here (error says why): a file system without locks, say
};
struct LockResult {
    LockState state = LockState::Failed;
    OsError error; // why, when it failed
};

// An exclusive lock on the whole file, held until it is closed. lockFile
// waits for it.
LockResult tryLockFile(const File &file);
LockResult lockFile(const File &file);

#ifdef Q_OS_WIN
using NativeDirLock = void *; // a named mutex
#else
using NativeDirLock = int;    // the directory's descriptor, flock'ed
#endif
struct DirLockTraits {
    static NativeDirLock closed();
    static void close(NativeDirLock &lock);
};
// An exclusive lock on a directory, for as long as its files are judged and
// made; released when it goes, and never to outlive the Dir it was taken on.
using DirLock = Handle<NativeDirLock, DirLockTraits>;

// The directory's lock, into lock when Held. lockDir waits for it.
LockResult tryLockDir(const Dir &dir, DirLock &lock);
LockResult lockDir(const Dir &dir, DirLock &lock);
