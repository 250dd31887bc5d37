#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <vector>

// What is said, kept in the order a run one at a time says it while work is
// done side by side: a place is held for what a piece of work says later,
// and what is said after it waits until the place is released. What leads
// is said at once.
class InOrder
{
public:
    using Place = quint64;
    // Where what is said goes at once, whatever waits: what a piece of
    // work says once its place is released.
    static constexpr Place now = ~Place(0);

    // Holds a place here, at the end.
    Place hold();
    // What is said from now on goes into place (0: at the end; now: at once).
    void speakAt(Place place) { m_speakingAt = place; }
    Place speakingAt() const { return m_speakingAt; }
    // Whether nothing is held before what is said now: it is said at once.
    bool saysAtOnce() const;
    bool isFirst(Place place) const { return !m_places.empty() && m_places.front().id == place; }
    // Says it now, or keeps it in its place.
    void say(const std::function<void()> &what);
    // The place is done: what it holds, and what waited for it, is said.
    void release(Place place);
    // How many things wait to be said.
    size_t waiting() const { return m_waiting; }

private:
    // One place held, or what was said after one: what it waits to say.
    struct Segment {
        Place id = 0; // 0: what was said at the end
        bool held = false;
        std::vector<std::function<void()>> said;
    };

    std::deque<Segment> m_places;
    Place m_speakingAt = 0;
    Place m_lastPlace = 0;
    size_t m_waiting = 0;
    bool m_replaying = false; // saying what waited: all of it at once
};
