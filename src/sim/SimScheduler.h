#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace sim {

// The simulated device's own timer list, independent of any clock: the transport reads
// NextDue() to know when to wake the device and calls RunDue() with the time then.
// Actions due at the same time run in the order they were posted.
class SimScheduler {
  public:
    uint64_t Post(uint64_t dueMs, std::function<void()> action);
    void Cancel(uint64_t id);
    std::optional<uint64_t> NextDue() const;
    // Runs every action due at or before nowMs, including actions posted while running.
    void RunDue(uint64_t nowMs);
    bool Empty() const { return m_actions.empty(); }

  private:
    uint64_t m_nextId = 1;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> m_actions;
};

}  // namespace sim
