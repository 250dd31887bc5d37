#pragma once

#include "make/context.h"
#include "make/generations.h"
#include "os/files.h"
#include "scan/walk.h"

#include <QByteArray>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

// Collections that read an output this run may still make: each waits, in
// places held in the walk's order and with its directory's lock, until the
// walk is done with every directory where such an output may be made, and
// is judged then. The walk records each directory it is done with.
class WaitingCollections
{
public:
    bool empty() const { return m_waiting.empty(); }
    bool walked(const DirId &dir) const
    {
        return std::find(m_walked.begin(), m_walked.end(), dir) != m_walked.end();
    }
    void add(std::unique_ptr<Generation> collection, bool afresh, std::vector<DirId> awaited);
    // The walk is done with dir: those that waited for it alone are judged.
    void walkedThrough(RunContext &run, Generations &generations, const DirId &dir);
    // Every one still waiting is judged now: at the end of the walk, and
    // before the run waits for another's lock.
    void judgeAll(RunContext &run, Generations &generations);

private:
    struct Waiting {
        std::unique_ptr<Generation> collection;
        bool afresh = false;
        std::vector<DirId> awaited;
    };
    void judge(RunContext &run, Generations &generations, Waiting waiting);

    std::deque<Waiting> m_waiting;
    std::vector<DirId> m_walked;
};

// Hands on to generations every output of one directory's inputs that is
// out of date, under the directory's lock, held until they are made: a run
// started elsewhere in the tree that meets this directory waits, and then
// judges them afresh. Tells the user of each. path is the directory below
// the root. Returns false when the run is interrupted.
bool regenerateDirectory(RunContext &run, Generations &generations, WaitingCollections &waiting, const Dir &dir,
                         const QByteArray &path, const Listing &listing);
