#include <cerrno>
#include <ctime>

#include "platform/clock/TickClock.h"

namespace plat {
namespace {

class PosixTickClock : public TickClock {
  public:
    uint32_t GetTickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms =
            static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }

    void Sleep(uint32_t ms) override {
        if (ms == 0)
            return;
        // An absolute deadline a whole ms count after a nanosecond start lasts at least
        // ms in real time and crosses at least ms tick boundaries.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

}  // namespace

TickClock& SystemClock() {
    static PosixTickClock clock;
    return clock;
}

}  // namespace plat
