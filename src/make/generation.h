#pragma once

#include "make/context.h"
#include "judge/dependencies.h"
#include "find/input.h"
#include "make/sentinels.h"
#include "os/files.h"
#include "os/lock.h"
#include "os/process.h"

#include <QByteArray>
#include <QString>

#include <memory>

// One output being made: from its sentinel to its removal, the generator's
// tries in between. Generations run side by side, so each keeps what it
// needs of the walk for as long as it lasts.

// The directory generations work in, held for as long as any of them lasts:
// the walk may have left it by then. Its lock keeps other runs out of it
// meanwhile; it goes before the directory.
struct HeldDir {
    Dir dir;
    DirLock lock;
    DirId id;
    QByteArray lastSentinel; // the name of the sentinel made last in it
};

// The output as its generator finds it, its time to put back should the
// generator leave it untouched, and whether it may be kept then: an output
// made by an earlier try of this run may miss an edit, and never is.
struct Before {
    FileStatus output;
    FileTime time;
    bool keepable = false;
};

struct Generation {
    Generation(const Input &walked, std::shared_ptr<HeldDir> held, const FileStatus &output, bool unfinished);
    Generation(const Generation &) = delete;
    Generation &operator=(const Generation &) = delete;

    std::shared_ptr<HeldDir> held;
    QList<QByteArray> listed;
    Input input; // refers to the fields above
    FileStatus judged; // the output as it was judged out of date
    bool unfinished;   // left half made by a run before: never kept
    std::vector<DirId> reads; // the directories its generator reads besides its own
    Sentinel sentinel;
    bool hasSentinel = false;
    InOrder::Place place = 0;    // where what it says goes
    InOrder::Place logPlace = 0; // where its commands go in the log
    // Its tries, each under the same sentinel.
    int tries = 0;
    Before before;
    FileStatus inputBefore;
    DependencyState dependenciesBefore;
    // What its last try started on was changed before the try started, by
    // the file system's clock: a change since is seen. Else its output is
    // made again by the next run.
    bool startedAfterChanges = true;
    const QByteArray command;          // as the log holds it
    const QList<QByteArray> arguments; // as its generator gets them, after its path
    bool logged = false; // its text is in the log already
    bool direct = false; // its generator writes on the tool's own streams
    File output;         // else here, and what it writes on its error stream
    File error;
    Process process;
    // Its output's file system was found full while it ran, or before its
    // output was on the disk: what it wrote may be cut short.
    bool diskFull = false;
    QString failure; // what went wrong, or nothing
};

// Puts the mark beside the output; it is on the disk once its directory is
// synced. False, with the failure noted, when it cannot be marked.
bool placeSentinel(Generation &generation);
// Takes the mark back: its directory could not be synced.
void dropSentinel(Generation &generation, OsError why);

// Starts a try of the generator, on the tool's own streams when direct, or
// on files of its own. False, with the failure noted, when it does not start.
bool startTry(RunContext &run, Generation &generation, bool direct);
// How a try that ended went: made (its output is whole, not yet on the
// disk), to be tried again (its input was edited meanwhile), or failed.
enum class TryResult { Made, Again, Failed };
TryResult endTry(RunContext &run, Generation &generation, const ProgramEnd &end);
// Whether what the output is made from is still what its last try
// started on, asked once more before the output counts as made: made, to
// be tried again, or failed (it kept changing).
TryResult stillMadeFromItsInput(RunContext &run, Generation &generation);
// Whether the file system's clock has moved past the time of the output,
// whole and on the disk: a change of its input from now on is stamped later
// than the output, never the same. Until then a change could tie with it,
// and the same time counts as up to date.
bool outputTimePassed(const Generation &generation);

// Why a generation whose output's file system was found full fails.
QString filledTheDisk(const Input &input);

// Says what its generator wrote, where it did not write it at once.
void relayOutput(RunContext &run, Generation &generation);
// Once its output is on the disk (syncError: or could not be put there), or
// it failed: the output is kept, or put back as it was, the sentinel goes,
// and what went wrong is said.
void finishGeneration(RunContext &run, Generation &generation, OsError syncError);
// Once the sentinels of its directory are gone: the output of a collection
// that reads its own directory is kept no older than the directory. True
// when its time was moved forward, to movedTo: its input must then be
// checked again once the clock has passed that moment.
bool keepOutputAfterItsDirectory(const Generation &generation, FileTime &movedTo);
// That check: an output that may miss an edit made before its time was
// moved is given a time long past, for the next run to make again.
void checkAfterItsMove(RunContext &run, const Generation &generation);
