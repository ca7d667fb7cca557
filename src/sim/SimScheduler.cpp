/*
 * Keeps timed actions in a map keyed by due time, then post id, so begin() is the earliest and
 * ties run in post order. Post returns the id Cancel takes; RunDue takes one action at a time, so
 * actions posted while running that are already due also run.
 */
#include "sim/SimScheduler.h"

namespace sim {

uint64_t SimScheduler::Post(uint64_t dueMs, std::function<void()> action) {
    const uint64_t id = m_nextId++;
    m_actions.emplace(std::make_pair(dueMs, id), std::move(action));
    return id;
}

void SimScheduler::Cancel(uint64_t id) {
    // Linear scan because the key starts with the time; an unknown or already run id does nothing.
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        if (it->first.second == id) {
            m_actions.erase(it);
            return;
        }
    }
}

std::optional<uint64_t> SimScheduler::NextDue() const {
    if (m_actions.empty())
        return std::nullopt;
    return m_actions.begin()->first.first;
}

void SimScheduler::RunDue(uint64_t nowMs) {
    while (!m_actions.empty() && m_actions.begin()->first.first <= nowMs) {
        // Moved out and erased before the call so the action may Post or Cancel freely.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action();
    }
}

}  // namespace sim
