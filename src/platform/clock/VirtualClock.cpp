/*
 * Keeps virtual time as a 64-bit count of ms, with callbacks in a map keyed by due time and
 * sequence number. Sleep, Advance and AdvanceUntil move time forward by firing due callbacks one
 * at a time, setting the time to each one's due time before it runs, so a callback that schedules
 * another counts its delay from that moment.
 */
#include "platform/clock/VirtualClock.h"

namespace plat {

VirtualClock::VirtualClock(uint32_t startTick) : m_startTick(startTick) {}

uint32_t VirtualClock::GetTickCount() {
    // Truncates to 32 bits and adds the start: with startTick 0xFFFFFFF0 the tick wraps to 0 after
    // 16 ms.
    return m_startTick + static_cast<uint32_t>(m_now);
}

void VirtualClock::Sleep(uint32_t ms) {
    Advance(ms);
}

uint64_t VirtualClock::Schedule(uint64_t delayMs, std::function<void()> fn) {
    uint64_t id = m_nextId++;
    m_events.emplace(std::make_pair(m_now + delayMs, id), std::move(fn));
    return id;
}

void VirtualClock::Cancel(uint64_t id) {
    // A linear search, since the map is keyed by time and not by id; an unknown or already fired
    // id changes nothing.
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->first.second == id) {
            m_events.erase(it);
            return;
        }
    }
}

bool VirtualClock::FireNextDue(uint64_t limit) {
    if (m_events.empty())
        return false;
    auto it = m_events.begin();
    if (it->first.first > limit)
        return false;
    if (it->first.first > m_now)
        m_now = it->first.first;
    // Moved out and erased before it runs, so the callback may schedule or cancel events without
    // breaking this iterator.
    auto fn = std::move(it->second);
    m_events.erase(it);
    fn();
    return true;
}

void VirtualClock::Advance(uint64_t delayMs) {
    const uint64_t target = m_now + delayMs;
    while (FireNextDue(target)) {
    }
    m_now = target;
}

bool VirtualClock::AdvanceUntil(uint64_t delayMs, const std::function<bool()>& pred) {
    const uint64_t target = m_now + delayMs;
    // Checked before any event fires, so a condition that already holds takes no virtual time.
    if (pred())
        return true;
    while (FireNextDue(target)) {
        if (pred())
            return true;
    }
    m_now = target;
    return pred();
}

}  // namespace plat
