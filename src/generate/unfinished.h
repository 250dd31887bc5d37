#pragma once

#include "os/files.h"

#include <QByteArray>

// Outputs left half made. A generation under way is marked by a file beside
// its output, made and on the disk before the generator starts and removed
// once the output is whole and on the disk. A marker left behind names an
// output whose run was killed, crashed or lost its power: whichever run
// reaches that directory next, wherever it started and whoever runs it, makes
// that output again. A marker can only name the output beside it, and only
// makes it out of date: it never removes anything but itself.

// ".kelvor-" + the output's name; a hash of the name where the whole would
// be too long for one.
QByteArray markerName(const QByteArray &outputName);
// Whether a file of that name is a marker: kelvor's own, never a resource.
bool isMarkerName(const char *name, int length);

// Whether a run left the output half made. Asked under the directory's lock,
// so that a marker is never a live run's. A link in the marker's place counts
// (it is removed as a name, never followed); a directory does not.
bool leftUnfinished(const Dir &dir, const QByteArray &outputName);

// Marks the output as being made, replacing a marker left behind, and waits
// until the mark is on the disk.
OsError markUnfinished(const Dir &dir, const QByteArray &outputName);
// Once the output is whole and on the disk, or left as it was before.
OsError unmark(const Dir &dir, const QByteArray &outputName);
