#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "platform/clock/TickClock.h"

namespace plat {

// Deterministic time for tests and the in-process simulator. Time moves only when
// someone sleeps or waits; scheduled events fire in time order (FIFO for equal times)
// while time passes them, so a simulated device can answer "later".
class VirtualClock : public TickClock {
  public:
    // startTick lets a test begin just below the 32-bit wrap.
    explicit VirtualClock(uint32_t startTick = 0);

    uint32_t GetTickCount() override;
    void Sleep(uint32_t ms) override;

    // Full-width virtual time in ms since construction (never wraps).
    uint64_t Elapsed() const { return m_now; }

    // Runs fn when virtual time reaches Elapsed() + delayMs. Returns an id for Cancel.
    uint64_t Schedule(uint64_t delayMs, std::function<void()> fn);
    void Cancel(uint64_t id);

    // Advances until pred() holds (checked now and after every event) or delayMs
    // has passed. Returns pred()'s last value. Used by virtual devices to model
    // "block until input or time-out".
    bool AdvanceUntil(uint64_t delayMs, const std::function<bool()>& pred);

    // Advances by delayMs, firing every event that falls due.
    void Advance(uint64_t delayMs);

    bool HasPendingEvents() const { return !m_events.empty(); }

  private:
    bool FireNextDue(uint64_t limit);

    uint32_t m_startTick;
    uint64_t m_now = 0;
    uint64_t m_nextId = 1;
    // key: (due time, sequence) so equal times fire in scheduling order.
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> m_events;
};

}  // namespace plat
