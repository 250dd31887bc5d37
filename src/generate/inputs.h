#pragma once

#include "os/files.h"
#include "scan/walk.h"

#include <QByteArray>

#include <vector>

// Deciding which files are generator inputs, and handing each on.

// Whether a file of that name can be an input: asked of every file of the
// tree as it is listed, so it compares bytes and nothing more.
bool mayBeInput(const char *name, int length);

// Finds the inputs among one directory's files, in their order: names each
// on standard output, warns of two that would make one output, and
// regenerates each output that is out of date. root is absolute; path is
// the directory below it. Returns false when the run is interrupted.
bool handleDirectory(const QByteArray &root, const Dir &dir, const QByteArray &path,
                     const std::vector<WalkedFile> &files);
