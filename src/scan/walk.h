#pragma once

#include "os/files.h"

#include <QByteArray>

#include <functional>
#include <vector>

// One file of a directory the walk hands on: its name, valid during the call.
struct WalkedFile {
    const char *name; // ends in a '\0'
    int nameLength;
};

// What a walk does at each directory.
struct WalkVisitor {
    // Asked of every regular file's name as it is listed; only the names it
    // wants are sorted and handed on, so that the rest cost nothing more.
    std::function<bool(const char *name, int length)> wantsFile;
    // Called once for each directory, the start first, with its wanted files
    // in order; path is the directory below the start, empty for the start.
    // Returning false ends the walk.
    std::function<bool(const Dir &dir, const QByteArray &path, const std::vector<WalkedFile> &files)> visitDirectory;
    // A directory or an entry that could not be read, and why; the walk goes on.
    std::function<void(const QByteArray &path, const QString &reason)> cannotRead;
    // Whether files and subdirectories come in name order; a walk that only
    // looks at everything saves the sorting.
    bool inOrder = true;
};

// Walks start and every directory below it that is not hidden: in each, its
// files in name order without regard to case, then its subdirectories, depth
// first in the same order. A link to a directory is followed, unless it leads
// back into a directory the walk is inside. No tree is too deep: the walk
// keeps its own stack and only a bounded number of directories open. It ends
// early when the tool is interrupted.
void walkTree(Dir start, const WalkVisitor &visitor);
