#pragma once

#include "find/input.h"
#include "scan/walk.h"

#include <vector>

// What a generated file is made from besides its input, as its rule names it.

// Whether something the output is made from besides its input is missing or
// newer than the output. Costs one read of a resource collection and one
// stat for each file or directory it lists, or one stat of a plugin's
// metadata. A listed directory is walked within the run's budget of open
// directories.
// Where outputsRead is given, the visit goes on to the end and notes there
// the directories directoriesOfOutputsRead() gives.
bool dependencyChanged(const Input &input, const FileTime &outputTime, OpenDirs &openDirs,
                       std::vector<DirId> *outputsRead = nullptr);

// What each file the output is made from besides its input is, now: taken
// before and after its generator runs, a difference says a file was edited,
// added or removed meanwhile, so that the output, though newer, may miss it.
// The output itself does not count, nor a directory's own time.
struct DependencyFile {
    QByteArray path;
    FileStatus status;
};
inline bool operator==(const DependencyFile &a, const DependencyFile &b)
{
    return a.path == b.path && a.status.type == b.status.type && a.status.modified == b.status.modified
        && a.status.size == b.status.size && a.status.changed == b.status.changed && a.status.inode == b.status.inode;
}
using DependencyState = std::vector<DependencyFile>;
DependencyState dependencyState(const Input &input, OpenDirs &openDirs);

// The directories the output's generator reads besides its input's: those
// that hold what it lists or names, and every one below a listed
// directory. A file made in one of them while it runs, or before its output
// is judged, changes what it makes.
std::vector<DirId> directoriesRead(const Input &input, OpenDirs &openDirs);

// The directories of what the output's generator reads that this run may
// still make: a file read that is named as an output, and a file named as
// an input or an output below a listed directory. A collection that reads
// one waits until the walk is done with that directory.
std::vector<DirId> directoriesOfOutputsRead(const Input &input, OpenDirs &openDirs);

// Every file and directory the output is made from besides its input, there
// or not (a collection's, with what lies below a listed directory; a
// plugin's metadata): below the input's directory, or absolute.
QList<QByteArray> dependencyPaths(const Input &input, OpenDirs &openDirs);
