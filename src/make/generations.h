#pragma once

#include "make/context.h"
#include "make/generation.h"

#include <deque>
#include <memory>
#include <vector>

// What a generation says, and logs, goes into its places while it is
// worked on; once they are released (its generator has ended), what it
// says goes to the console at once, and what it logs at the log's end.
class SpeakingAt
{
public:
    SpeakingAt(RunContext &run, const Generation &generation);
    ~SpeakingAt();
    SpeakingAt(const SpeakingAt &) = delete;
    SpeakingAt &operator=(const SpeakingAt &) = delete;

private:
    RunContext &m_run;
};

// What a generation says from now on is no longer held in the walk's order:
// what waited for it is said.
void releasePlaces(RunContext &run, Generation &generation);

// The generations of one run, side by side: as many generators at once as
// the processors the tool may use, and what each says told in the walk's
// order, as a run one at a time tells it. A generator that reads more than
// its input (a collection's files) never runs beside one that makes a file
// in a directory it reads.
//
// The disk is asked once per batch, not once per output: the sentinels of
// several generations go on the disk with one sync of their directories
// before any of their generators starts; the outputs of several are put on
// the disk together before their sentinels go; and a sentinel's removal needs
// no sync, for a removal lost in a power cut costs one remake.
class Generations
{
public:
    explicit Generations(RunContext &run);
    Generations(const Generations &) = delete;
    Generations &operator=(const Generations &) = delete;

    // Hands on a generation whose place is held: it is marked at once, and
    // starts once its mark is on the disk and a processor is free. Waits for
    // earlier ones to end first when the descriptors, or how far the walk
    // may run ahead, say so.
    void add(std::unique_ptr<Generation> generation);
    // Waits for generations to end while too much waits to be said.
    void keepUp();
    // Waits while the generator's version is unknown and a generation of
    // it is under way: what it makes tells the version, so that a wrapper
    // whose Qt changed is caught by it, and no question is asked.
    void awaitVersion(const GeneratorRule &rule);
    // Whether any generation is under way.
    bool busy() const { return inFlight() > 0; }
    // Waits while a generation under way makes a file in one of the
    // directories.
    void awaitDirectories(const std::vector<DirId> &dirs);
    // Every generation handed on ends and is done with: before the run
    // waits for a lock (it then holds no other with work under way), and
    // at the end of the run.
    void finishAll();

private:
    size_t inFlight() const;
    bool roomForOneMore() const;
    // Whether a generation under way reads what this one makes, or makes
    // what it reads: it waits for that one.
    bool meets(const Generation &generation) const;
    template<typename Visit>
    bool anyUnderWay(const Visit &visit) const;
    // Puts what is marked on the disk, and starts what may start.
    void startReady();
    void syncSentinels();
    void start(std::unique_ptr<Generation> generation);
    // Waits until a generator ends, and goes on from there.
    void step();
    // Whether the generation's file system is full now that its generator
    // ended: then so is every other's on it that may have been cut short.
    void noteFullDisk(Generation &generation);
    void ended(std::unique_ptr<Generation> generation, const ProgramEnd &end);
    void failUnstarted();
    // Puts the made outputs on the disk together, and finishes those the
    // file system's clock has passed.
    void makeDurable();
    // Checks a made output once more, and finishes it, or tries again.
    void checkMade(std::unique_ptr<Generation> generation, OsError syncError,
                   std::vector<std::unique_ptr<Generation>> &finished);
    void finishBatch(std::vector<std::unique_ptr<Generation>> &finished);
    // Finishes the outputs the clock has passed by now; waits for the rest
    // when told to.
    void settleMade(bool wait);
    void done(std::unique_ptr<Generation> generation, OsError syncError);
    // Checks again the collections whose outputs were moved past their
    // directories' times, once the clock has passed those times; waits for
    // it when told to (the end of the run, or before a wait for a lock).
    void checkMoved(bool wait);

    RunContext &m_run;
    int m_slots;            // generators at once
    size_t m_batch;         // outputs put on the disk together
    size_t m_most;          // generations under way at once
    qint64 m_descriptors;   // that they may hold
    std::deque<std::unique_ptr<Generation>> m_sentinelled; // not on the disk yet
    std::deque<std::unique_ptr<Generation>> m_ready;  // marked on the disk
    std::vector<std::unique_ptr<Generation>> m_running;
    std::vector<std::unique_ptr<Generation>> m_made;  // output whole, not on the disk yet
    // On the disk, the file system's clock not yet past its output's time:
    // a change of its input now could bear that same time.
    std::vector<std::unique_ptr<Generation>> m_settling;
    // Done, but for a check after their outputs' times were moved.
    std::vector<std::pair<std::unique_ptr<Generation>, FileTime>> m_moved;
};
