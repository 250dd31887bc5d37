#pragma once

#include "os/os.h"

#include <QByteArray>

// Walks the root, open as rootDir, and every directory below it: in each, its
// files in name order without regard to case, then its subdirectories depth
// first. Every generator input is reported and regenerated as it is met;
// what cannot be read is named in a warning, and the walk goes on.
void scanDirectory(const QByteArray &root, const Dir &rootDir);
