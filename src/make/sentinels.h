#pragma once

#include "os/files.h"

#include <QByteArray>

// Outputs left half made. A generation under way is marked by a file beside
// its output, made and on the disk before the generator starts and removed
// once the output is whole and on the disk. A sentinel left behind names an
// output whose run was killed, crashed or lost its power: whichever run
// reaches that directory next, wherever it started and whoever runs it, makes
// that output again. A sentinel can only name the output beside it, and only
// makes it out of date: it never removes anything but itself.

// Whether a run left the output half made. Asked under the directory's lock,
// so that a sentinel is never a live run's. A link the system shows as a link
// counts (it is removed as a name, never followed); a directory, or a link
// the system shows as a plain file (wine, some shares), is no sentinel of
// kelvor's: it is never removed nor followed, and never stops a generation,
// whose sentinel then takes the other name.
bool leftUnfinished(const Dir &dir, const QByteArray &outputName);

// The mark of one output being made: the sentinel's name, and whether the
// sentinel is the older output itself, set aside.
struct Sentinel {
    QByteArray name;
    bool holdsOlderOutput = false;
};

// Marks the output as being made, replacing a sentinel left behind. The mark
// is on the disk once its directory is synced (syncDir): several marks take
// one sync, and no generator starts before it. An older output with other
// names (a tree copied with cp -al) is set aside as the sentinel itself, so
// that its other names keep their content and a failed run can put it back.
// linkFrom names a sentinel of this run in dir that may stand still: the new
// one is made as another name of it where the file system allows, which
// costs it no new file; it then names the sentinel made.
OsError placeSentinel(const Dir &dir, const QByteArray &outputName, bool setOlderAside, Sentinel &sentinel,
                       QByteArray &linkFrom);
// Puts an older output that was set aside back in its place, over whatever
// the generator left there.
OsError putBack(const Dir &dir, const QByteArray &outputName, const Sentinel &sentinel);
// Once the output is whole and on the disk, or left as it was before.
OsError removeSentinel(const Dir &dir, const QByteArray &outputName);
