#pragma once

// The lock that keeps two runs in one directory apart.

#include "os/files.h"

// An exclusive lock on the whole file, held until it is closed. tryLockFile
// sets locked false when another process holds it; lockFile waits for it,
// and gives up when the tool is interrupted.
OsError tryLockFile(const File &file, bool &locked);
OsError lockFile(const File &file);
