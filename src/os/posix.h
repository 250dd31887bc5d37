#pragma once

// Shared by the POSIX files of os/ only.

#include "os/files.h"

#include <cerrno>
#include <csignal>

#include <sys/types.h>

// The error of the call that just failed.
inline OsError lastError()
{
    return OsError{ errno ? errno : EIO };
}

// Fills in what the entry named name in dirFd is, from the listing's own type
// where it has one (DT_REG, DT_DIR, ...): only links, and file systems that
// give no type, cost a stat.
OsError classifyEntry(int dirFd, const char *name, unsigned char listedType, DirEntry &entry);
// A hidden entry is never followed: what the listing says it is, and no
// call more (Other where it says nothing).
void classifyHiddenEntry(unsigned char listedType, DirEntry &entry);

// The interrupting signals the tool catches: those not ignored at its start.
const sigset_t &caughtInterrupts();
// The programs that a caught interruption is passed on to: count of them
// at pids (none with 0).
void passInterruptionsTo(const pid_t *pids, int count);
