/*
 * Keeps deferred output in a deque of segments: each held place is a segment with a nonzero id,
 * and what is said while speaking at 0 collects in a trailing segment of id 0. say either runs a
 * callback at once or appends it to the segment speakAt chose. release clears a place's hold, then
 * replays segments from the front until one still held leads.
 */
#include "report/inorder.h"

#include <algorithm>

InOrder::Place InOrder::hold()
{
    Segment place;
    // Ids start at 1 and only grow, so 0 stays free for trailing segments.
    place.id = ++m_lastPlace;
    place.held = true;
    m_places.push_back(std::move(place));
    return m_lastPlace;
}

bool InOrder::saysAtOnce() const
{
    if (m_replaying || m_places.empty() || m_speakingAt == now)
        return true;
    return m_speakingAt != 0 && m_places.front().id == m_speakingAt;
}

void InOrder::say(const std::function<void()> &what)
{
    if (saysAtOnce()) {
        what();
        return;
    }
    ++m_waiting;
    if (m_speakingAt == 0) {
        // A fresh trailing segment goes after a held place, so what it gets waits for that place.
        if (m_places.back().id != 0)
            m_places.emplace_back();
        m_places.back().said.push_back(what);
        return;
    }
    const auto place = std::find_if(m_places.begin(), m_places.end(),
                                    [this](const Segment &segment) { return segment.id == m_speakingAt; });
    place->said.push_back(what);
}

void InOrder::release(Place place)
{
    for (Segment &segment : m_places) {
        if (segment.id == place)
            segment.held = false;
    }
    // Whatever now leads is said, in order, and goes if it is held no more:
    // what the place that leads says from now on is said at once.
    while (!m_places.empty()) {
        // Moved out first: a callback that says more runs with m_replaying set, so that goes out
        // at once instead of into this segment.
        const std::vector<std::function<void()>> said = std::move(m_places.front().said);
        m_places.front().said.clear();
        const bool held = m_places.front().held;
        if (!held)
            m_places.pop_front();
        m_waiting -= said.size();
        m_replaying = true;
        for (const auto &what : said)
            what();
        m_replaying = false;
        if (held)
            break;
    }
}
