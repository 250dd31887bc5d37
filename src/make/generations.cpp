#include "make/generations.h"

#include "find/inputs.h"
#include "os/interrupt.h"

#include <algorithm>
#include <climits>

SpeakingAt::SpeakingAt(RunContext &run, const Generation &generation) : m_run(run)
{
    run.console.order().speakAt(generation.place ? generation.place : InOrder::now);
    run.log.order().speakAt(generation.logPlace);
}

SpeakingAt::~SpeakingAt()
{
    m_run.console.order().speakAt(0);
    m_run.log.order().speakAt(0);
}

void releasePlaces(RunContext &run, Generation &generation)
{
    if (generation.logPlace)
        run.log.order().release(generation.logPlace);
    if (generation.place)
        run.console.order().release(generation.place);
    generation.logPlace = 0;
    generation.place = 0;
}

namespace {

// Less room than this left on the output's disk after a generator ended
// means the disk filled up: moc and rcc then exit with 0, their output cut
// short. A write that fills the disk leaves less than a block or two.
constexpr qint64 fullDisk = 64 * 1024;

// The most generators a run starts at once: what a wait takes at most on
// Windows.
constexpr int mostSlots = 64;
// Descriptors a generation under way may hold: the files its generator
// writes to, and a share of its directory.
constexpr int descriptorsEach = 3;
// How much may wait to be said before the walk waits for generations.
constexpr size_t mostWaiting = 65536;

std::unique_ptr<Generation> takeFirst(std::deque<std::unique_ptr<Generation>> &queue)
{
    std::unique_ptr<Generation> first = std::move(queue.front());
    queue.pop_front();
    return first;
}

} // namespace

Generations::Generations(RunContext &run)
    : m_run(run),
      m_slots(std::min(processorsUsable(), mostSlots)),
      m_batch(size_t(std::clamp(2 * m_slots, 8, 64))),
      m_most(size_t(m_slots) + m_batch),
      m_descriptors(run.openDirs.spare)
{
}

size_t Generations::inFlight() const
{
    return m_sentinelled.size() + m_ready.size() + m_running.size() + m_made.size() + m_settling.size();
}

bool Generations::roomForOneMore() const
{
    // One at a time takes no descriptor of its own beyond what a run
    // counts anyway: it writes on the tool's streams.
    return inFlight() == 0
        || (inFlight() < m_most
            && qint64(inFlight() + 1) * descriptorsEach + m_run.console.filesWaiting() + qint64(m_moved.size())
                <= m_descriptors);
}

template<typename Visit>
bool Generations::anyUnderWay(const Visit &visit) const
{
    for (const auto *queue : { &m_sentinelled, &m_ready }) {
        if (std::any_of(queue->begin(), queue->end(), visit))
            return true;
    }
    for (const auto *list : { &m_running, &m_made, &m_settling }) {
        if (std::any_of(list->begin(), list->end(), visit))
            return true;
    }
    return false;
}

bool Generations::meets(const Generation &generation) const
{
    const auto reads = [](const Generation &reader, const DirId &dir) {
        return std::find(reader.reads.begin(), reader.reads.end(), dir) != reader.reads.end();
    };
    // Two inputs that give one output (w.h and w.b.h) are made one after
    // the other, in the walk's order: the later one's output stands.
    const auto makesTheSame = [&](const Generation &other) {
        return other.held->id == generation.held->id
            && sameOutputName(other.input.outputName, generation.input.outputName);
    };
    return anyUnderWay([&](const std::unique_ptr<Generation> &other) {
        return reads(*other, generation.held->id) || reads(generation, other->held->id) || makesTheSame(*other);
    });
}

void Generations::awaitDirectories(const std::vector<DirId> &dirs)
{
    while (anyUnderWay([&dirs](const std::unique_ptr<Generation> &other) {
        return std::find(dirs.begin(), dirs.end(), other->held->id) != dirs.end();
    }))
        step();
}

void Generations::add(std::unique_ptr<Generation> generation)
{
    while (!roomForOneMore() || meets(*generation))
        step();
    {
        const SpeakingAt at(m_run, *generation);
        if (!placeSentinel(*generation)) {
            done(std::move(generation), {});
            return;
        }
    }
    m_sentinelled.push_back(std::move(generation));
    startReady();
}

void Generations::keepUp()
{
    while (inFlight() > 0 && m_run.console.order().waiting() > mostWaiting)
        step();
}

void Generations::awaitVersion(const GeneratorRule &rule)
{
    // Until one made tells it, or none is left to.
    const auto ofRule = [&rule](const std::unique_ptr<Generation> &generation) {
        return generation->input.rule.kind == rule.kind;
    };
    while (!m_run.generators[rule].versionKnown
           && (std::any_of(m_sentinelled.begin(), m_sentinelled.end(), ofRule) || std::any_of(m_ready.begin(), m_ready.end(), ofRule)
               || std::any_of(m_running.begin(), m_running.end(), ofRule)))
        step();
}

void Generations::finishAll()
{
    while (inFlight() > 0)
        step();
    checkMoved(true);
}

void Generations::syncSentinels()
{
    // One sync a directory: the file system commits the rest with the first.
    std::vector<std::pair<const HeldDir *, OsError>> synced;
    while (!m_sentinelled.empty()) {
        std::unique_ptr<Generation> generation = takeFirst(m_sentinelled);
        const HeldDir *dir = generation->held.get();
        auto found = std::find_if(synced.begin(), synced.end(), [dir](const auto &pair) { return pair.first == dir; });
        if (found == synced.end()) {
            synced.emplace_back(dir, syncDir(dir->dir));
            found = synced.end() - 1;
        }
        if (found->second) {
            const SpeakingAt at(m_run, *generation);
            dropSentinel(*generation, found->second);
            done(std::move(generation), {});
        } else {
            m_ready.push_back(std::move(generation));
        }
    }
}

void Generations::startReady()
{
    if (interruption()) {
        failUnstarted();
        return;
    }
    while (m_running.size() < size_t(m_slots)) {
        if (m_ready.empty() && !m_sentinelled.empty())
            syncSentinels();
        if (m_ready.empty())
            break;
        start(takeFirst(m_ready));
    }
}

void Generations::start(std::unique_ptr<Generation> generation)
{
    bool started;
    {
        const SpeakingAt at(m_run, *generation);
        // The first in the order writes where the user sees it, at once.
        started = startTry(m_run, *generation, m_run.console.order().isFirst(generation->place));
        if (!started)
            relayOutput(m_run, *generation);
    }
    if (started)
        m_running.push_back(std::move(generation));
    else
        done(std::move(generation), {});
}

void Generations::step()
{
    if (m_running.empty()) {
        startReady();
        if (m_running.empty())
            makeDurable();
        if (m_running.empty())
            settleMade(true);
        return;
    }
    std::vector<Process *> programs;
    for (const auto &generation : m_running)
        programs.push_back(&generation->process);
    size_t which = 0;
    ProgramEnd end;
    if (waitForOne(programs, which, end) == interruptedWait) {
        // Each has the interruption, and a grace period to end.
        std::vector<ProgramEnd> ends;
        waitForAll(programs, ends);
        std::vector<std::unique_ptr<Generation>> running = std::move(m_running);
        m_running.clear();
        for (size_t i = 0; i < running.size(); ++i)
            ended(std::move(running[i]), ends[i]);
    } else {
        std::unique_ptr<Generation> generation = std::move(m_running[which]);
        m_running.erase(m_running.begin() + ptrdiff_t(which));
        ended(std::move(generation), end);
    }
    startReady();
    if (m_made.size() >= m_batch || m_running.empty())
        makeDurable();
    settleMade(false);
}

void Generations::noteFullDisk(Generation &generation)
{
    // Judged before anything of this generation is removed: the removal of
    // a failed output frees the disk, and one cut short at the same moment
    // would then pass for whole. Every generation on that file system that
    // runs, or whose output is not on the disk yet, may be cut short too.
    qint64 room = 0;
    if (freeSpaceAt(generation.held->dir, room) || room >= fullDisk)
        return;
    generation.diskFull = true;
    for (const auto *list : { &m_running, &m_made }) {
        for (const auto &other : *list) {
            if (onOneFileSystem(other->held->id, generation.held->id))
                other->diskFull = true;
        }
    }
}

void Generations::ended(std::unique_ptr<Generation> generation, const ProgramEnd &end)
{
    noteFullDisk(*generation);
    TryResult result;
    {
        const SpeakingAt at(m_run, *generation);
        result = endTry(m_run, *generation, end);
        // Edited while it ran: tried again at once, under the same sentinel.
        if (result == TryResult::Again && !startTry(m_run, *generation, false))
            result = TryResult::Failed;
        if (result != TryResult::Again)
            relayOutput(m_run, *generation);
    }
    if (result == TryResult::Again) {
        m_running.push_back(std::move(generation));
    } else if (result == TryResult::Made) {
        // All it says in the walk's order is said: what follows it is said
        // at once, while its output waits to be put on the disk.
        releasePlaces(m_run, *generation);
        m_made.push_back(std::move(generation));
    } else {
        done(std::move(generation), {});
    }
}

void Generations::failUnstarted()
{
    for (auto *queue : { &m_sentinelled, &m_ready }) {
        while (!queue->empty()) {
            std::unique_ptr<Generation> generation = takeFirst(*queue);
            {
                const SpeakingAt at(m_run, *generation);
                generation->failure = QLatin1String("interrupted before ") + generation->input.program
                    + QLatin1String(" started");
            }
            done(std::move(generation), {});
        }
    }
}

void Generations::makeDurable()
{
    if (m_made.empty())
        return;
    std::vector<std::unique_ptr<Generation>> made = std::move(m_made);
    m_made.clear();
    std::vector<FileAt> files;
    for (const auto &generation : made)
        files.push_back({ &generation->input.openDir, generation->input.outputName.constData() });
    std::vector<OsError> errors;
    syncFilesAt(files, errors);
    std::vector<std::unique_ptr<Generation>> finished;
    for (size_t i = 0; i < made.size(); ++i) {
        // Whole and on the disk, it waits for the file system's clock to
        // pass its time before it is checked the last time.
        if (!errors[i] && !made[i]->diskFull && !interruption() && !outputTimePassed(*made[i]))
            m_settling.push_back(std::move(made[i]));
        else
            checkMade(std::move(made[i]), errors[i], finished);
    }
    finishBatch(finished);
}

void Generations::checkMade(std::unique_ptr<Generation> generation, OsError syncError,
                            std::vector<std::unique_ptr<Generation>> &finished)
{
    const SpeakingAt at(m_run, *generation);
    // Its sentinel goes only once what it is made from is checked again:
    // an edit since its generator ended runs it again, under that sentinel.
    TryResult result = TryResult::Made;
    if (!syncError && !generation->diskFull && !interruption())
        result = stillMadeFromItsInput(m_run, *generation);
    if (result == TryResult::Again && startTry(m_run, *generation, false)) {
        m_running.push_back(std::move(generation));
        return;
    }
    if (generation->diskFull && generation->failure.isEmpty())
        generation->failure = filledTheDisk(generation->input);
    finishGeneration(m_run, *generation, syncError);
    finished.push_back(std::move(generation));
}

void Generations::finishBatch(std::vector<std::unique_ptr<Generation>> &finished)
{
    // Once every sentinel of the batch is gone: the directories' times are
    // final for now.
    for (auto &generation : finished) {
        FileTime movedTo;
        if (keepOutputAfterItsDirectory(*generation, movedTo))
            m_moved.emplace_back(std::move(generation), movedTo);
    }
    checkMoved(false);
}

void Generations::settleMade(bool wait)
{
    // A clock tick, or FAT's two seconds, is waited for at most.
    constexpr int longestWaitMs = 2500;
    std::vector<std::unique_ptr<Generation>> finished;
    for (int waited = 0; !m_settling.empty(); ++waited) {
        for (size_t i = 0; i < m_settling.size();) {
            if (!interruption() && waited < longestWaitMs && !outputTimePassed(*m_settling[i])) {
                ++i;
                continue;
            }
            std::unique_ptr<Generation> generation = std::move(m_settling[i]);
            m_settling.erase(m_settling.begin() + ptrdiff_t(i));
            checkMade(std::move(generation), {}, finished);
        }
        if (!wait || m_settling.empty() || !pauseUnlessInterrupted(1))
            break;
    }
    finishBatch(finished);
}

void Generations::checkMoved(bool wait)
{
    for (size_t i = 0; i < m_moved.size();) {
        const FileTime &movedTo = m_moved[i].second;
        if (wait)
            waitUntilClockPasses(movedTo);
        if (!(movedTo < clearlyBefore(clockNow(), movedTo))) {
            ++i;
            continue;
        }
        checkAfterItsMove(m_run, *m_moved[i].first);
        m_moved.erase(m_moved.begin() + ptrdiff_t(i));
    }
}

void Generations::done(std::unique_ptr<Generation> generation, OsError syncError)
{
    {
        const SpeakingAt at(m_run, *generation);
        finishGeneration(m_run, *generation, syncError);
    }
    releasePlaces(m_run, *generation);
}