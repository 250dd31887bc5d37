#include "make/generation.h"

#include "judge/versions.h"
#include "os/interrupt.h"

#include <algorithm>

Generation::Generation(const Input &walked, std::shared_ptr<HeldDir> heldDir, const FileStatus &output,
                       bool leftUnfinished)
    : held(std::move(heldDir)),
      listed(walked.listed ? *walked.listed : QList<QByteArray>()),
      // What the walk held may be gone by the time it ends: the generation
      // keeps its own directory and list.
      input(inputHeldBy(walked, held->dir, walked.listed ? &listed : nullptr)),
      judged(output),
      unfinished(leftUnfinished),
      command(commandLine(walked.rule, walked.inputPath, walked.outputPath)),
      arguments(generatorArguments(walked.rule, walked.inputPath, walked.outputPath))
{
}

namespace {

// Whether the input is no longer what the generator was started on: edited
// while it ran, so that the output, though newer, may miss the edit. An
// edit that puts the old time back still moves the change time.
bool inputChanged(const Input &input, const FileStatus &before)
{
    FileStatus now;
    return statAt(input.openDir, input.name.constData(), now) || now.type != before.type
        || now.modified != before.modified || now.size != before.size || now.changed != before.changed
        || now.inode != before.inode;
}

// When the latest of the input and the other files the output is made
// from was changed, against the clock.
Stamped latestChange(const FileStatus &input, const DependencyState &dependencies, const StampClock &clock)
{
    Stamped latest = input.type == FileType::Missing ? Stamped::Before : stampedAgainst(input, clock);
    for (const DependencyFile &file : dependencies) {
        if (file.status.type != FileType::Missing)
            latest = std::max(latest, stampedAgainst(file.status, clock));
    }
    return latest;
}

// How many clock ticks a try waits for, at most, for what it starts on to
// be older than the file system's clock; and, for each, how long (enough for
// FAT's two seconds).
constexpr int mostTicksWaited = 4;
constexpr int longestTickMs = 2500;

// What the try starts on, the input and the other files its output is made
// from, noted as its generator starts. Each must have been changed before
// that moment by the file system's own clock: one changed in the clock's
// present tick could be changed again within it, its size kept, and look
// just the same afterwards (git's racy-clean case). The try waits until the
// clock has moved past such a file; one dated ahead of the clock is not
// waited for, and its output is made again by the next run.
void noteWhatTheTryStartsOn(RunContext &run, Generation &generation)
{
    const Input &input = generation.input;
    const char *ours = generation.sentinel.name.constData();
    for (int tick = 0;; ++tick) {
        StampClock clock = stampClockAt(input.openDir, ours);
        statAt(input.openDir, input.name.constData(), generation.inputBefore);
        generation.dependenciesBefore = dependencyState(input, run.openDirs);
        const Stamped latest = latestChange(generation.inputBefore, generation.dependenciesBefore, clock);
        generation.startedAfterChanges = latest == Stamped::Before;
        if (latest != Stamped::InThisTick || tick == mostTicksWaited)
            return;
        for (int waited = 0; latestChange(generation.inputBefore, generation.dependenciesBefore, clock)
                 == Stamped::InThisTick;
             ++waited) {
            if (waited == longestTickMs || !pauseUnlessInterrupted(1))
                return;
            clock = stampClockAt(input.openDir, ours);
        }
    }
}

// Readies the output for its generator. One of its own is given a time long
// past, which no write can leave behind: what the generator wrote can then
// never tie with what it left untouched, however coarse the file system's
// clock. (One with other names was set aside with its sentinel.)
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

// What went wrong with a try that ended, or nothing: a generator that exits
// with 0 must also have written its output, whole (the disk did not fill
// up under it).
QString failureAfterRun(const Input &input, const Before &before, const ProgramEnd &end, bool diskFull)
{
    const QLatin1String program = input.program;
    if (const int signal = interruption())
        return program + QLatin1String(" was interrupted by signal ") + QString::number(signal);
    if (end.crashed)
        return program + QLatin1String(" crashed");
    if (end.exitCode != 0)
        return program + QLatin1String(" exited with status ") + QString::number(end.exitCode);
    if (!outputWritten(input, before))
        return program + QLatin1String(" wrote no ") + input.shownOutput;
    if (diskFull)
        return filledTheDisk(input);
    return QString();
}

// A failed or interrupted run must not leave an output that the next run
// would take as up to date. An older output that the generator did not
// touch stays as it was, and one set aside is put back. False when the
// output cannot be put right.
bool undoFailedRun(const Input &input, const Before &before, const Sentinel &sentinel)
{
    const char *name = input.outputName.constData();
    if (sentinel.holdsOlderOutput)
        return !putBack(input.openDir, input.outputName, sentinel);
    if (outputWritten(input, before) || (!before.keepable && before.output.type == FileType::Regular))
        return !removeAt(input.openDir, name);
    if (before.output.type == FileType::Regular)
        return !setModifiedAt(input.openDir, name, before.time);
    return true;
}

// Puts right what a generation that failed left. Before a first try
// nothing but the sentinel was touched. An output left half made by a run
// before is never kept, nor one set aside with it: it goes with the sentinel.
bool undoFailure(const Generation &generation)
{
    const Input &input = generation.input;
    if (generation.unfinished) {
        const OsError error = removeAt(input.openDir, input.outputName.constData());
        return !error || isMissing(error);
    }
    if (generation.tries == 0)
        return !putBack(input.openDir, input.outputName, generation.sentinel);
    return undoFailedRun(input, generation.before, generation.sentinel);
}

// Whether the input, or what else the output is made from, is no longer
// what the generator's last try started on.
bool editedSinceTheTry(RunContext &run, const Generation &generation)
{
    return inputChanged(generation.input, generation.inputBefore)
        || dependencyState(generation.input, run.openDirs) != generation.dependenciesBefore;
}

QString cannotMark(const Input &input, OsError why)
{
    return QLatin1String("cannot mark ") + input.shownOutput + QLatin1String(" as being made: ") + errorText(why);
}

// How many times a generator is run on an input that keeps being edited
// under it.
constexpr int editedInputRuns = 3;

} // namespace

QString filledTheDisk(const Input &input)
{
    return input.program + QLatin1String(" filled the disk: ") + input.shownOutput
        + QLatin1String(" may be cut short");
}

bool placeSentinel(Generation &generation)
{
    const Input &input = generation.input;
    int links = 1;
    const bool setAside = generation.judged.type == FileType::Regular
        && !linkCountAt(input.openDir, input.outputName.constData(), links) && links > 1;
    if (const OsError error = placeSentinel(input.openDir, input.outputName, setAside, generation.sentinel,
                                             generation.held->lastSentinel)) {
        generation.failure = cannotMark(input, error);
        return false;
    }
    generation.hasSentinel = true;
    return true;
}

void dropSentinel(Generation &generation, OsError why)
{
    const Input &input = generation.input;
    putBack(input.openDir, input.outputName, generation.sentinel);
    removeSentinel(input.openDir, input.outputName);
    generation.hasSentinel = false;
    generation.failure = cannotMark(input, why);
}

bool startTry(RunContext &run, Generation &generation, bool direct)
{
    Input &input = generation.input;
    const QLatin1String program = input.program;
    generation.before = prepareOutput(input, generation.tries == 0);
    ++generation.tries;
    noteWhatTheTryStartsOn(run, generation);
    generation.direct = generation.direct || (direct && generation.tries == 1);
    OsError error;
    if (!generation.direct && !generation.output.isOpen()) {
        error = openScratchFile(generation.output);
        if (!error)
            error = openScratchFile(generation.error);
        // Where its output would wait is at fault, not the generator.
        if (error) {
            generation.failure = QLatin1String("cannot make a file for ") + program + QLatin1String("'s output in ")
                + scratchPlace() + QLatin1String(": ") + errorText(error);
            return false;
        }
    }
    // Found on PATH only and started by its full path: Windows would
    // otherwise take a program of that name from the current directory, the
    // project being scanned.
    const QByteArray &executable = run.generators.path(input.rule);
    if (!error) {
        run.console.flush(); // our lines before its output
        // The log holds what ran, before it runs: a generator may end the
        // run at once (a build tool's cancel), and one that never started
        // is taken back.
        generation.logged = run.log.beginCommand(generation.command);
        static const File ownStream;
        error = startProgram(executable,
                             QList<QByteArray>{ executable } + generation.arguments,
                             generation.direct ? ownStream : generation.output,
                             generation.direct ? ownStream : generation.error, generation.process);
        if (error)
            run.log.abandonCommand(generation.command, generation.logged);
    }
    if (error == interruptedWait) {
        generation.failure = QLatin1String("interrupted before ") + program + QLatin1String(" started");
        return false;
    }
    if (error) {
        generation.failure = program + QLatin1String(" could not be started: ") + errorText(error);
        return false;
    }
    return true;
}

TryResult endTry(RunContext &run, Generation &generation, const ProgramEnd &end)
{
    const Input &input = generation.input;
    run.log.endCommand(generation.command, generation.logged);
    generation.failure = failureAfterRun(input, generation.before, end, generation.diskFull);
    if (!generation.failure.isEmpty())
        return TryResult::Failed;
    const TryResult result = stillMadeFromItsInput(run, generation);
    if (result == TryResult::Made) {
        // What it just made tells its version: no question asked, and a
        // wrapper whose Qt changed is caught by it.
        noteMadeBy(run.generators, input.rule, stampOfFile(input.rule, input.openDir, input.outputName.constData()));
    }
    return result;
}

TryResult stillMadeFromItsInput(RunContext &run, Generation &generation)
{
    if (!editedSinceTheTry(run, generation))
        return TryResult::Made;
    if (generation.tries < editedInputRuns)
        return TryResult::Again;
    generation.failure = QLatin1String("it kept changing while ") + generation.input.program
        + QLatin1String(" ran");
    generation.before.keepable = false;
    return TryResult::Failed;
}

bool outputTimePassed(const Generation &generation)
{
    const Input &input = generation.input;
    FileStatus output;
    if (statAt(input.openDir, input.outputName.constData(), output, false) || output.type != FileType::Regular)
        return true; // nothing a change could tie with
    return stampedAgainst(output, stampClockAt(input.openDir, generation.sentinel.name.constData()))
        != Stamped::InThisTick;
}

void relayOutput(RunContext &run, Generation &generation)
{
    if (generation.direct || !generation.output.isOpen())
        return;
    run.console.relay(std::make_shared<File>(std::move(generation.output)),
                      std::make_shared<File>(std::move(generation.error)));
}

void finishGeneration(RunContext &run, Generation &generation, OsError syncError)
{
    const Input &input = generation.input;
    if (generation.failure.isEmpty() && heldByAnother(syncError))
        generation.failure = QLatin1String("cannot put ") + input.shownOutput
            + QLatin1String(" on the disk: another program has held it open for ") + QString::number(heldFileWaitSeconds)
            + QLatin1String(" s, and lets no one write it: ") + errorText(syncError);
    else if (generation.failure.isEmpty() && syncError)
        generation.failure = QLatin1String("cannot put ") + input.shownOutput + QLatin1String(" on the disk: ")
            + errorText(syncError);
    // Made from files that may have changed unseen: the next run makes it
    // again.
    if (generation.failure.isEmpty() && !generation.startedAfterChanges)
        setModifiedAt(input.openDir, input.outputName.constData(), longAgo());
    // The output is whole and on the disk, or as it was before: its sentinel
    // can go. One that cannot be put right keeps its sentinel.
    const bool putRight = !generation.hasSentinel || generation.failure.isEmpty() || undoFailure(generation);
    if (generation.hasSentinel && putRight && removeSentinel(input.openDir, input.outputName))
        run.console.printWarning(QLatin1String("cannot remove the sentinel beside ") + input.shownOutput
                                 + QLatin1String(": the next run makes it again"));
    if (!generation.failure.isEmpty())
        run.console.printError(input.shown + QLatin1String(": ") + generation.failure);
    else if (run.prerequisites && generation.tries > 0)
        run.prerequisites->noteMade(input.outputPath);
}

bool keepOutputAfterItsDirectory(const Generation &generation, FileTime &movedTo)
{
    // The sentinel's coming and going changed the directory's time, which the
    // collection reads: its output must not be older than that, or it would
    // be made again on every run. Moved forward, the output must not hide
    // an edit made before that moment.
    const Input &input = generation.input;
    if (!generation.failure.isEmpty()
        || std::find(generation.reads.begin(), generation.reads.end(), generation.held->id) == generation.reads.end())
        return false;
    FileStatus dir;
    FileStatus output;
    const char *name = input.outputName.constData();
    if (statAt(input.openDir, ".", dir) || statAt(input.openDir, name, output, false)
        || output.type != FileType::Regular || !(output.modified < dir.modified)
        || setModifiedAt(input.openDir, name, dir.modified))
        return false;
    movedTo = dir.modified;
    return true;
}

void checkAfterItsMove(RunContext &run, const Generation &generation)
{
    if (editedSinceTheTry(run, generation))
        setModifiedAt(generation.input.openDir, generation.input.outputName.constData(), longAgo());
}