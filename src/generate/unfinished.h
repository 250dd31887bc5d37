#pragma once

#include "os/files.h"

#include <QByteArray>
#include <QByteArrayList>

// Outputs left half made. A generation under way is marked by a file beside
// its output, made and on the disk before the generator starts and removed
// once the output is whole and on the disk. A marker left behind names an
// output whose run was killed, crashed or lost its power: whichever run
// reaches that directory next, wherever it started and whoever runs it, makes
// that output again. A marker can only name the output beside it, and only
// makes it out of date: it never removes anything but itself.

// The names a marker of the output may have: ".kelvor-" + the output's name,
// then ".kelvor-" + a hash of it, which stands in where a directory has taken
// the first, or the whole would be too long for a name (then it is the only
// one).
QByteArrayList markerNames(const QByteArray &outputName);
// Whether a file of that name is a marker: kelvor's own, never a resource.
bool isMarkerName(const char *name, int length);

// Whether a run left the output half made. Asked under the directory's lock,
// so that a marker is never a live run's. A link the system shows as a link
// counts (it is removed as a name, never followed); a directory, or a link
// the system shows as a plain file (wine, some shares), is no marker of
// kelvor's: it is never removed nor followed, and never stops a generation,
// whose marker then takes the other name.
bool leftUnfinished(const Dir &dir, const QByteArray &outputName);

// The mark of one output being made: the marker's name, and whether the
// marker is the older output itself, set aside.
struct Mark {
    QByteArray name;
    bool holdsOlderOutput = false;
};

// Marks the output as being made, replacing a marker left behind. The mark
// is on the disk once its directory is synced (syncDir): several marks take
// one sync, and no generator starts before it. An older output with other
// names (a tree copied with cp -al) is set aside as the marker itself, so
// that its other names keep their content and a failed run can put it back.
// linkFrom names a marker of this run in dir that may stand still: the new
// one is made as another name of it where the file system allows, which
// costs it no new file; it then names the marker made.
OsError markUnfinished(const Dir &dir, const QByteArray &outputName, bool setOlderAside, Mark &mark,
                       QByteArray &linkFrom);
// Puts an older output that was set aside back in its place, over whatever
// the generator left there.
OsError putBack(const Dir &dir, const QByteArray &outputName, const Mark &mark);
// Once the output is whole and on the disk, or left as it was before.
OsError unmark(const Dir &dir, const QByteArray &outputName);
