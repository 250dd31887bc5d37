#pragma once

#include "os/files.h"

#include <QByteArray>

#include <functional>
#include <vector>

// One file of a directory the walk hands on: its name, valid during the call,
// and what the visitor said of it as it was listed.
struct WalkedFile {
    const char *name; // ends in a '\0'
    int nameLength;
    int role;
    const FileStatus *listed; // what the listing said of it; its type Missing where it says nothing
    bool isLink;              // a link to the file: its path is then not the file's own
};

// A directory's wanted files, and when their listing started by the system's
// clock: an entry made after that may be missing from it.
struct Listing {
    std::vector<WalkedFile> files;
    FileTime startedAt;
};

// Where a walk goes from a directory it visited: into its subdirectories,
// past them, or nowhere, the walk ended.
enum class WalkOn { Into, Past, Stop };

// What a walk does at each directory.
struct WalkVisitor {
    // Asked of every entry that is not a directory, hidden ones too, as it
    // is listed: what it is to the visitor, or 0 when it is nothing. Only
    // the entries it wants are handed on, with that role, so that the rest
    // cost nothing more: in name order, but for those whose role holds
    // unordered, which come after them as they were listed.
    std::function<int(const DirEntry &entry)> roleOf;
    static constexpr int unordered = 1 << 30;
    // Called once for each directory, the start first, with its wanted files
    // in order; path is the directory below the start, empty for the start.
    // What it returns says where the walk goes on.
    std::function<WalkOn(const Dir &dir, const QByteArray &path, const Listing &listing)> visitDirectory;
    // A directory or an entry that could not be read, and why; the walk goes on.
    std::function<void(const QByteArray &path, OsError error)> cannotRead;
    // Whether files and subdirectories come in name order; a walk that only
    // looks at everything saves the sorting.
    bool inOrder = true;
};

// The directories that all walks of a run may hold open at once: a walk may
// run inside another's visit, and they share the descriptors the process may
// hold.
struct OpenDirs {
    int open = 0;
    int most = 64;
    qint64 spare = 0; // what is left beyond them, for generations side by side
};
// The budget the process's descriptor limit allows, beside the descriptors
// it has open now and what the rest of a run needs at once (one generation
// among it); 0 when the limit leaves too few for a walk, and then the least
// it would take is in least.
OpenDirs openDirsAllowed(int &least);

// Walks start and every directory below it that is not hidden: in each, its
// files (those the visitor wants, hidden or not) in name order without regard to case, then its subdirectories, depth
// first in the same order. A link to a directory is followed, unless it leads
// back into a directory the walk is inside. No tree is too deep: the walk
// keeps its own stack and only a bounded number of directories open. It ends
// early when the tool is interrupted.
void walkTree(Dir start, const WalkVisitor &visitor, OpenDirs &openDirs);
