#include "make/regenerate.h"

#include "find/input.h"
#include "find/inputs.h"
#include "judge/dependencies.h"
#include "judge/generator.h"
#include "judge/orphans.h"
#include "judge/outofdate.h"
#include "judge/versions.h"
#include "make/generation.h"
#include "make/sentinels.h"
#include "os/interrupt.h"
#include "os/lock.h"
#include "paths/paths.h"

#include <QDir>

#include <algorithm>
#include <optional>

namespace {

// What finding inputs needs of the run.
FindingRun findingRun(RunContext &run)
{
    return { run.root, run.console, run.headers, run.mappedWriteWindow, run.leftOut };
}

// Why the output, missing or a regular file, is made again. The facts are
// gathered cheapest first, and only while the ones before keep the output: a
// resource collection is read only when the times keep its output, and a
// generator is asked its version only for an output with a stamp. Without a
// generator on PATH no stamp is read. The stamp comes from what the record
// knows of the output (stamp), or is read from file; stampSeen is where
// it is told, once learnt.
// Where outputsRead is given, the visit of what the output is made from
// notes there the directories of outputs the generator reads, and visited
// says whether it went that far.
RemakeReason whyRemake(RunContext &run, Generations &generations, const Input &input, const FileStatus &output,
                       const File &file, const QByteArray *stamp, bool unfinished,
                       std::optional<QByteArray> &stampSeen, std::vector<DirId> *outputsRead, bool &visited)
{
    OutputFacts facts;
    facts.output = output;
    facts.inputModified = input.modified;
    facts.emptyCanBeMade = input.rule.writesEmptyOutputs;
    facts.leftUnfinished = unfinished;
    if (remakeReason(facts) != RemakeReason::None)
        return remakeReason(facts);
    facts.dependencyChanged = dependencyChanged(input, output.modified, run.openDirs, outputsRead);
    visited = true;
    if (remakeReason(facts) != RemakeReason::None || run.generators.path(input.rule).isEmpty())
        return remakeReason(facts);
    facts.stamp = stamp ? *stamp : stampIn(input.rule, file);
    stampSeen = facts.stamp;
    if (!facts.stamp.isEmpty()) {
        generations.awaitVersion(input.rule);
        facts.generatorVersion = generatorVersion(run.generators, input.rule);
    }
    return remakeReason(facts);
}

// Whether the input's generator reads more than its input: a collection's
// files, a plugin's metadata. Another generator may be making one of them.
bool readsOtherFiles(const Input &input)
{
    return input.rule.dependsOn == Dependencies::ListedResources || !input.namedInText.names.isEmpty();
}

// What the output is made from besides its input, noted for the build tool
// wherever it lies: the file itself where a path climbs out through "..".
void notePrerequisitesOf(RunContext &run, const Input &input)
{
    for (const QByteArray &path : dependencyPaths(input, run.openDirs)) {
        // A file named as an output is what the step makes: a build tool
        // would find a cycle.
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (ruleForOutputName(name.constData(), int(name.size())))
            continue;
        const QByteArray absolute = QDir::isAbsolutePath(pathText(path)) ? path : joinPath(input.dir, path);
        run.prerequisites->noteDependency(absolute.contains("/.") ? realPath(absolute) : absolute);
    }
}

// Hands the input on to be made again when its output is out of date. A
// sentinel the listing showed is trusted only if it is still there now that
// this run holds the directory's lock; when the listing may be older than a
// sentinel (afresh), each is asked for by name. A collection that waited is
// judged in the places it held in the walk's order (waited).
void regenerate(RunContext &run, Generations &generations, WaitingCollections &waiting, const Input &input,
                bool afresh, const std::shared_ptr<HeldDir> &held, std::unique_ptr<Generation> waited = nullptr)
{
    std::optional<SpeakingAt> at;
    if (waited)
        at.emplace(run, *waited);
    const auto nothingMade = [&] {
        if (waited)
            releasePlaces(run, *waited);
    };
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
        run.console.printError(input.shown + QLatin1String(": cannot read ") + input.shownOutput + QLatin1String(": ")
                               + errorText(error));
        return nothingMade();
    }
    if (error || !free || (output.type != FileType::Missing && output.type != FileType::Regular)) {
        run.console.printError(input.shown + QLatin1String(": ") + input.shownOutput
                               + QLatin1String(" is not a regular file"));
        return nothingMade();
    }
    const bool unfinished = (input.sentinelListed || afresh) && leftUnfinished(input.openDir, input.outputName);
    std::optional<QByteArray> stampSeen;
    // A collection that reads what this run may still make in a directory
    // the walk is not done with waits until it is, in places held in the
    // walk's order, so that it is made from what it lists as this run
    // leaves it.
    const bool mayWait = !waited && input.rule.dependsOn == Dependencies::ListedResources;
    std::vector<DirId> outputsRead;
    bool visited = false;
    const RemakeReason reason = whyRemake(run, generations, input, output, file, stamp, unfinished, stampSeen,
                                          mayWait ? &outputsRead : nullptr, visited);
    file.close();
    if (mayWait) {
        if (!visited)
            outputsRead = directoriesOfOutputsRead(input, run.openDirs);
        outputsRead.erase(std::remove_if(outputsRead.begin(), outputsRead.end(),
                                         [&](const DirId &dir) { return waiting.walked(dir); }),
                          outputsRead.end());
        if (!outputsRead.empty() && !interruption()) {
            auto collection = std::make_unique<Generation>(input, held, FileStatus(), false);
            collection->place = run.console.order().hold();
            collection->logPlace = run.log.order().hold();
            waiting.add(std::move(collection), afresh, std::move(outputsRead));
            return;
        }
    }
    // An output kept as it is: what its stamp says is noted with its facts.
    if (reason == RemakeReason::None && stampSeen && input.noting) {
        input.noting->output = output;
        input.noting->outputSettled = settledAt(output, input.listedAt, run.mappedWriteWindow);
        input.noting->stamp = *stampSeen;
    }
    if (reason == RemakeReason::None || interruption())
        return nothingMade();

    // An output left half made was made before: it is made again.
    if (output.type != FileType::Missing || unfinished)
        run.console.printMessage(QLatin1String("updating file ") + input.shownOutput);
    else
        run.console.printMessage(QLatin1String("you have to add ") + input.shownOutput + QLatin1String(" to your project"));
    run.console.flush();
    // Without its generator nothing is touched, and nothing is logged: no
    // command ran.
    if (run.generators.path(input.rule).isEmpty()) {
        run.console.printError(input.shown + QLatin1String(": ") + input.program
                               + QLatin1String(" not found on PATH"));
        return nothingMade();
    }
    std::unique_ptr<Generation> generation = std::move(waited);
    if (generation) {
        generation->judged = output;
        generation->unfinished = unfinished;
    } else {
        generation = std::make_unique<Generation>(input, held, output, unfinished);
        generation->place = run.console.order().hold();
        generation->logPlace = run.log.order().hold();
    }
    if (readsOtherFiles(input))
        generation->reads = directoriesRead(input, run.openDirs);
    at.reset();
    generations.add(std::move(generation));
}

// Whether the directory may have changed since its listing started: its
// time, by the file system's clock, is not clearly older than that. A sentinel
// that a run now gone made meanwhile may be missing from the listing.
bool changedSinceListing(const Dir &dir, const FileTime &listedAt)
{
    FileStatus now;
    return statAt(dir, ".", now) || !(now.modified < clearlyBefore(listedAt));
}

// Takes the directory's lock, waiting for another run that holds it, and
// saying so; false when the wait is interrupted. A directory whose lock
// cannot be had (a file system without locks) is worked on as before locks.
// Before a wait, every generation under way ends: a run that waits holds no
// other lock with work under way, so two runs never wait for each other in
// a circle (and one never waits for a lock it holds itself, on a directory
// met again through a link). afresh tells whether its sentinels must be asked
// for by name now: the run waited, or the directory changed since its
// listing.
bool lockDirectory(RunContext &run, Generations &generations, WaitingCollections &waiting, const Dir &dir,
                   const QByteArray &path, const Listing &listing, std::shared_ptr<HeldDir> &held, bool &afresh)
{
    held = std::make_shared<HeldDir>();
    OsError error = duplicateDir(dir, held->dir);
    if (error) { // out of descriptors: those of the generations under way come back
        generations.finishAll();
        error = duplicateDir(dir, held->dir);
    }
    if (!error)
        error = dirIdOf(held->dir, held->id);
    if (error) {
        run.console.printUnreadable(path, error);
        return false;
    }
    LockResult locked = tryLockDir(held->dir, held->lock);
    if (locked.state == LockState::Busy) {
        // Collections that wait hold their directories' locks too: they are
        // made now, from what they list as it is.
        waiting.judgeAll(run, generations);
        generations.finishAll();
        locked = tryLockDir(held->dir, held->lock);
    }
    const bool waited = locked.state == LockState::Busy;
    if (waited) {
        const QString where = path.isEmpty() ? QStringLiteral("this directory") : displayText(path);
        run.console.printWarning(QLatin1String("another kelvor run is working in ") + where
                                 + QLatin1String("; waiting for it to end"));
        locked = lockDir(held->dir, held->lock);
    }
    afresh = waited || changedSinceListing(held->dir, listing.startedAt);
    return locked.state != LockState::Interrupted;
}

} // namespace

void WaitingCollections::add(std::unique_ptr<Generation> collection, bool afresh, std::vector<DirId> awaited)
{
    m_waiting.push_back({ std::move(collection), afresh, std::move(awaited) });
}

void WaitingCollections::walkedThrough(RunContext &run, Generations &generations, const DirId &dir)
{
    m_walked.push_back(dir);
    for (size_t i = 0; i < m_waiting.size();) {
        std::vector<DirId> &awaited = m_waiting[i].awaited;
        awaited.erase(std::remove(awaited.begin(), awaited.end(), dir), awaited.end());
        if (!awaited.empty()) {
            ++i;
            continue;
        }
        Waiting ready = std::move(m_waiting[i]);
        m_waiting.erase(m_waiting.begin() + ptrdiff_t(i));
        judge(run, generations, std::move(ready));
    }
}

void WaitingCollections::judgeAll(RunContext &run, Generations &generations)
{
    while (!m_waiting.empty()) {
        Waiting ready = std::move(m_waiting.front());
        m_waiting.pop_front();
        judge(run, generations, std::move(ready));
    }
}

void WaitingCollections::judge(RunContext &run, Generations &generations, Waiting waiting)
{
    Generation &collection = *waiting.collection;
    if (interruption()) {
        releasePlaces(run, collection);
        return;
    }
    const std::shared_ptr<HeldDir> held = collection.held;
    generations.awaitDirectories(directoriesRead(collection.input, run.openDirs));
    regenerate(run, generations, *this, collection.input, waiting.afresh, held, std::move(waiting.collection));
}

bool regenerateDirectory(RunContext &run, Generations &generations, WaitingCollections &waiting, const Dir &dir,
                         const QByteArray &path, const Listing &listing)
{
    // Held from the first input on, while outputs are judged and made, and
    // by each generation until it is done.
    std::shared_ptr<HeldDir> held;
    bool afresh = false;
    if (run.prerequisites)
        notePrerequisitesIn(*run.prerequisites, run.root, dir, path, listing, run.leftOut);
    OutputClaims claims;
    const bool found = forEachInput(findingRun(run), dir, path, listing, claims, [&](const Input &input) {
        if (!held && !lockDirectory(run, generations, waiting, dir, path, listing, held, afresh))
            return false;
        if (run.prerequisites) {
            run.prerequisites->noteInput(input.inputPath, input.outputPath);
            if (input.rule.dependsOn != Dependencies::None)
                notePrerequisitesOf(run, input);
        }
        // What it reads is judged once no generation under way makes it,
        // as a run one at a time judges it.
        if (readsOtherFiles(input) && generations.busy())
            generations.awaitDirectories(directoriesRead(input, run.openDirs));
        regenerate(run, generations, waiting, input, afresh, held);
        generations.keepUp();
        return true;
    });
    // What a build writes in its own directory under an output's name
    // (qt_wrap_ui's ui_ headers, qt_add_resources' qrc_ files) is the
    // build's, not an output whose input went.
    const bool builds = run.prerequisites && run.prerequisites->inBuildApart(path.isEmpty() ? run.root : joinPath(run.root, path));
    if (found && !builds)
        warnOfOrphans(run.console, run.orphansNamed, dir, path, listing.files, claims);
    // Collections that wait may be waiting for this directory. One that
    // holds no input gets no output of this run: it is never waited for
    // long, and never asked what it is.
    if (found && held)
        waiting.walkedThrough(run, generations, held->id);
    return found;
}