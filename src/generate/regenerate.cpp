#include "generate/regenerate.h"

#include "generate/dependencies.h"
#include "generate/generator.h"
#include "generate/input.h"
#include "generate/inputs.h"
#include "generate/outofdate.h"
#include "generate/unfinished.h"
#include "generate/versions.h"
#include "os/interrupt.h"
#include "os/lock.h"

#include <optional>

namespace {

// Why the output, missing or a regular file, is made again. The facts are
// gathered cheapest first, and only while the ones before keep the output: a
// resource collection is read only when the times keep its output, and a
// generator is asked its version only for an output with a stamp. Without a
// generator on PATH no stamp is read. The stamp comes from what the record
// knows of the output (stamp), or is read from file; stampSeen is where
// it is told, once learnt.
RemakeReason whyRemake(RunContext &run, const Input &input, const FileStatus &output, const File &file,
                       const QByteArray *stamp, bool unfinished, std::optional<QByteArray> &stampSeen)
{
    OutputFacts facts;
    facts.output = output;
    facts.inputModified = input.modified;
    facts.emptyCanBeMade = input.rule.writesEmptyOutputs;
    facts.leftUnfinished = unfinished;
    if (remakeReason(facts) != RemakeReason::None)
        return remakeReason(facts);
    facts.dependencyChanged = dependencyChanged(input, output.modified, run.openDirs);
    if (remakeReason(facts) != RemakeReason::None || run.generators.path(input.rule).isEmpty())
        return remakeReason(facts);
    facts.stamp = stamp ? *stamp : stampIn(input.rule, file);
    stampSeen = facts.stamp;
    if (!facts.stamp.isEmpty())
        facts.generatorVersion = generatorVersion(run.generators, input.rule);
    return remakeReason(facts);
}

// Whether the input is no longer what the generator was started on: edited
// while it ran, so that the output, though newer, may miss the edit.
bool inputChanged(const Input &input, const FileStatus &before)
{
    FileStatus now;
    return statAt(input.openDir, input.name.constData(), now) || now.type != before.type
        || now.modified != before.modified || now.size != before.size;
}

// The output as its generator finds it, its time to put back should the
// generator leave it untouched, and whether it may be kept then: an output
// made by an earlier try of this run may miss an edit, and never is.
struct Before {
    FileStatus output;
    FileTime time;
    bool keepable = false;
};

// Readies the output for its generator. One of its own is given a time long
// past, which no write can leave behind: what the generator wrote can then
// never tie with what it left untouched, however coarse the file system's
// clock. (One with other names was set aside with its marker.)
Before prepareOutput(const Input &input, bool firstTry)
{
    Before before;
    const char *name = input.outputName.constData();
    statAt(input.openDir, name, before.output, false);
    before.time = before.output.modified;
    before.keepable = firstTry;
    if (before.output.type != FileType::Missing && !setModifiedAt(input.openDir, name, longAgo()))
        statAt(input.openDir, name, before.output, false); // as the file system keeps it
    return before;
}

// Whether the generator wrote the output: a regular file where there was
// none, or one with another time.
bool outputWritten(const Input &input, const Before &before)
{
    FileStatus after;
    return !statAt(input.openDir, input.outputName.constData(), after, false) && after.type == FileType::Regular
        && (before.output.type == FileType::Missing || after.modified != before.output.modified);
}

// Less room than this left on the output's disk after its generator ended
// means the disk filled up: moc and rcc then exit with 0, their output cut
// short. A write that fills the disk leaves less than a block or two.
constexpr qint64 fullDisk = 64 * 1024;

// What went wrong with a run that ended, or nothing: a generator that exits
// with 0 must also have written its output, whole (the disk did not fill
// up under it), and the output must be on the disk before its marker goes.
QString failureAfterRun(const Input &input, const Before &before, const GeneratorEnd &end)
{
    const QString program = latin1(input.rule.program);
    if (!end.started)
        return end.failure;
    if (const int signal = interruption())
        return program + QLatin1String(" was interrupted by signal ") + QString::number(signal);
    if (!end.failure.isEmpty())
        return end.failure;
    if (!outputWritten(input, before))
        return program + QLatin1String(" wrote no ") + shownOutput(input);
    qint64 room = 0;
    if (!freeSpaceAt(input.openDir, room) && room < fullDisk)
        return program + QLatin1String(" filled the disk: ") + shownOutput(input) + QLatin1String(" may be cut short");
    if (const OsError error = syncFileAt(input.openDir, input.outputName.constData()))
        return QLatin1String("cannot put ") + shownOutput(input) + QLatin1String(" on the disk: ") + errorText(error);
    return QString();
}

// A failed or interrupted run must not leave an output that the next run
// would take as up to date. An older output that the generator did not
// touch stays as it was, and one set aside is put back. False when the
// output cannot be put right.
bool undoFailedRun(const Input &input, const Before &before, const Mark &mark)
{
    const char *name = input.outputName.constData();
    if (mark.holdsOlderOutput)
        return !putBack(input.openDir, input.outputName, mark);
    if (outputWritten(input, before) || (!before.keepable && before.output.type == FileType::Regular))
        return !removeAt(input.openDir, name);
    if (before.output.type == FileType::Regular)
        return !setModifiedAt(input.openDir, name, before.time);
    return true;
}

// The marker's coming and going changed the directory's time, which a
// resource collection that lists the directory reads: the output must not be
// older than that, or the collection would be remade on every run.
void keepOutputAfterItsDirectory(const Input &input)
{
    FileStatus dir;
    FileStatus output;
    const char *name = input.outputName.constData();
    if (!statAt(input.openDir, ".", dir) && !statAt(input.openDir, name, output, false)
        && output.type == FileType::Regular && output.modified < dir.modified)
        setModifiedAt(input.openDir, name, dir.modified);
}

// Runs the generator once, logged; what went wrong, or nothing. edited
// tells whether the input, or something else the output is made from,
// changed while it ran. before is what the output was.
QString runOnce(RunContext &run, const Input &input, Before &before, bool &edited)
{
    const QByteArray inputPath = absoluteInputPath(input);
    const QByteArray outputPath = absoluteOutputPath(input);
    FileStatus inputBefore;
    statAt(input.openDir, input.name.constData(), inputBefore);
    const DependencyState dependenciesBefore = dependencyState(input, run.openDirs);
    run.log.beginCommand(commandLine(input.rule, inputPath, outputPath));
    const GeneratorEnd end = runGenerator(run.generators, input.rule, generatorArguments(input.rule, inputPath, outputPath));
    const QString failure = failureAfterRun(input, before, end);
    if (failure.isEmpty())
        edited = inputChanged(input, inputBefore) || dependencyState(input, run.openDirs) != dependenciesBefore;
    // The log holds what ran, and a generator that never started did not.
    if (end.started)
        run.log.endCommand();
    else
        run.log.abandonCommand();
    return failure;
}

// How often a generator is run on an input that keeps being edited under it.
constexpr int editedInputRuns = 3;

// Makes the output under its marker: the marker goes only once the output
// is whole, on the disk and made from the input as it is now, or once it
// is as it was before. An input edited while its generator ran is run on
// again, a few times at most: the output it left may miss the edit. The
// last try, and the removal of an output that kept missing edits, happen
// under the same marker. What went wrong, or nothing.
QString generate(RunContext &run, const Input &input, const FileStatus &output)
{
    int links = 1;
    const bool setAside = output.type == FileType::Regular
        && !linkCountAt(input.openDir, input.outputName.constData(), links) && links > 1;
    Mark mark;
    if (const OsError error = markUnfinished(input.openDir, input.outputName, setAside, mark))
        return QLatin1String("cannot mark ") + shownOutput(input) + QLatin1String(" as being made: ")
            + errorText(error);

    bool edited = true;
    QString failure;
    Before before;
    for (int tries = 0; edited && failure.isEmpty() && tries < editedInputRuns; ++tries) {
        before = prepareOutput(input, tries == 0);
        failure = runOnce(run, input, before, edited);
    }
    if (failure.isEmpty() && edited) {
        failure = QLatin1String("it kept changing while ") + latin1(input.rule.program) + QLatin1String(" ran");
        before.keepable = false;
    }
    // The output is whole and on the disk, or as it was before: its marker
    // can go. One that cannot be put right keeps its marker.
    const bool putRight = failure.isEmpty() || undoFailedRun(input, before, mark);
    if (putRight && unmark(input.openDir, input.outputName))
        run.console.printWarning(QLatin1String("cannot remove the marker beside ") + shownOutput(input)
                                 + QLatin1String(": the next run makes it again"));
    if (failure.isEmpty())
        keepOutputAfterItsDirectory(input);
    return failure;
}

// Runs the generator of the input when its output is out of date. A marker
// the listing showed is trusted only if it is still there now that this run
// holds the directory's lock; when the listing may be older than a marker
// (afresh), each is asked for by name.
void regenerate(RunContext &run, const Input &input, bool afresh)
{
    // The output is asked what it is, not what the system shows: a link,
    // also one shown as a plain file (wine, some shares), a directory or
    // anything else in its place is never written through, nor taken as up
    // to date; and where nothing shows, a link that leads nowhere may stand.
    File file;
    FileStatus output;
    OsError error;
    // Where a stat shows what a file is (Unix), an output unchanged since a
    // run read its stamp is not read again.
    const QByteArray *stamp = nullptr;
    const RecordedHeader *recorded = input.recorded;
    if (statShowsLinks() && recorded && recorded->output.type == FileType::Regular) {
        error = statAt(input.openDir, input.outputName.constData(), output, false);
        if (!error && stillHolds(recorded->output, recorded->outputSettled, output))
            stamp = &recorded->stamp;
    }
    if (!stamp)
        error = openItselfAt(input.openDir, input.outputName.constData(), file, output);
    bool free = true;
    if (!error && output.type == FileType::Missing)
        error = placeIsFree(input.openDir, input.outputName.constData(), free);
    if (error && error != notRegularFile) {
        run.console.printError(input.shown + QLatin1String(": cannot read ") + shownOutput(input) + QLatin1String(": ")
                               + errorText(error));
        return;
    }
    if (error || !free || (output.type != FileType::Missing && output.type != FileType::Regular)) {
        run.console.printError(input.shown + QLatin1String(": ") + shownOutput(input)
                               + QLatin1String(" is not a regular file"));
        return;
    }
    const bool unfinished = (input.markerListed || afresh) && leftUnfinished(input.openDir, input.outputName);
    std::optional<QByteArray> stampSeen;
    const RemakeReason reason = whyRemake(run, input, output, file, stamp, unfinished, stampSeen);
    file.close();
    // An output kept as it is: what its stamp says is noted with its facts.
    if (reason == RemakeReason::None && stampSeen && input.noting) {
        input.noting->output = output;
        input.noting->outputSettled = settledAt(output, input.listedAt);
        input.noting->stamp = *stampSeen;
    }
    if (reason == RemakeReason::None || interruption())
        return;

    // An output left half made was made before: it is made again.
    if (output.type != FileType::Missing || unfinished)
        run.console.printMessage(QLatin1String("updating file ") + shownOutput(input));
    else
        run.console.printMessage(QLatin1String("you have to add ") + shownOutput(input) + QLatin1String(" to your project"));
    run.console.flush();
    // Without its generator nothing is touched, and nothing is logged: no
    // command ran.
    if (run.generators.path(input.rule).isEmpty()) {
        run.console.printError(input.shown + QLatin1String(": ") + latin1(input.rule.program)
                               + QLatin1String(" not found on PATH"));
        return;
    }
    const QString failure = generate(run, input, output);
    if (!failure.isEmpty()) {
        run.console.printError(input.shown + QLatin1String(": ") + failure);
        return;
    }
    noteMadeBy(run.generators, input.rule, stampOfFile(input.rule, input.openDir, input.outputName.constData()));
}

// Whether the directory may have changed since its listing started: its
// time, by the file system's clock, is not clearly older than that. A marker
// that a run now gone made meanwhile may be missing from the listing.
bool changedSinceListing(const Dir &dir, const FileTime &listedAt)
{
    FileStatus now;
    return statAt(dir, ".", now) || !(now.modified < clearlyBefore(listedAt));
}

// Takes the directory's lock, waiting for another run that holds it, and
// saying so; false when the wait is interrupted. A directory whose lock
// cannot be had (a file system without locks) is worked on as before locks.
// afresh tells whether its markers must be asked for by name now: the run
// waited, or the directory changed since its listing.
bool lockDirectory(Console &console, const Dir &dir, const QByteArray &path, const Listing &listing, DirLock &lock,
                   bool &afresh)
{
    LockResult locked = tryLockDir(dir, lock);
    const bool waited = locked.state == LockState::Busy;
    if (waited) {
        const QString where = path.isEmpty() ? QStringLiteral("this directory") : displayText(path);
        console.printWarning(QLatin1String("another kelvor run is working in ") + where
                             + QLatin1String("; waiting for it to end"));
        locked = lockDir(dir, lock);
    }
    afresh = waited || changedSinceListing(dir, listing.startedAt);
    return locked.state != LockState::Interrupted;
}

} // namespace

bool regenerateDirectory(RunContext &run, const Dir &dir, const QByteArray &path, const Listing &listing)
{
    // Held from the first input on, while outputs are judged and made.
    DirLock lock;
    bool locked = false;
    bool afresh = false;
    return forEachInput(run, dir, path, listing, [&](const Input &input) {
        if (!locked && !lockDirectory(run.console, dir, path, listing, lock, afresh))
            return false;
        locked = true;
        regenerate(run, input, afresh);
        return true;
    });
}
