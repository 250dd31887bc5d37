#pragma once

// The locks that keep two runs apart: the command log's, for two runs in one
// directory, and a directory's, for two runs that meet in one.

#include "os/files.h"

// An exclusive lock on the whole file, held until it is closed. tryLockFile
// sets locked false when another process holds it; lockFile waits for it,
// and gives up with interruptedWait when the tool is interrupted.
OsError tryLockFile(const File &file, bool &locked);
OsError lockFile(const File &file);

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

// Takes the directory's lock when no other process holds it: busy tells.
// lockDir waits for it, and gives up with interruptedWait when the tool is
// interrupted. Where the file system keeps no locks, lock stays unheld and it
// is no error.
OsError tryLockDir(const Dir &dir, DirLock &lock, bool &busy);
OsError lockDir(const Dir &dir, DirLock &lock);
