#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock/VirtualClock.h"

namespace testing_support {

// The program's clock for a process that gets suspended (Ctrl-Z, SIGSTOP, a loaded machine)
// while the world goes on: while stallWhen() holds, every reading first lets stallMs of
// virtual time pass, so that devices answer and their bytes wait, unread.
class StallingClock : public plat::TickClock {
  public:
    explicit StallingClock(plat::VirtualClock& world) : m_world(world) {}

    uint32_t GetTickCount() override {
        if (stallWhen && stallWhen()) {
            ++stalls;
            m_world.Advance(stallMs);
        }
        return m_world.GetTickCount();
    }
    void Sleep(uint32_t ms) override { m_world.Sleep(ms); }

    std::function<bool()> stallWhen;
    uint32_t stallMs = 5000;
    int stalls = 0;

  private:
    plat::VirtualClock& m_world;
};

}  // namespace testing_support
