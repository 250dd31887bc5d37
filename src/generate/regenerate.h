#pragma once

#include "generate/context.h"
#include "generate/generations.h"
#include "os/files.h"
#include "scan/walk.h"

#include <QByteArray>

#include <vector>

// Hands on to generations every output of one directory's inputs that is
// out of date, under the directory's lock, held until they are made: a run
// started elsewhere in the tree that meets this directory waits, and then
// judges them afresh. Tells the user of each. path is the directory below
// the root. Returns false when the run is interrupted.
bool regenerateDirectory(RunContext &run, Generations &generations, const Dir &dir, const QByteArray &path,
                         const Listing &listing);
