/*
 * Reads CLOCK_REALTIME and folds its seconds and nanoseconds into milliseconds; the one instance
 * is a function-local static.
 */
#include <ctime>

#include "platform/clock/WallClock.h"

namespace plat {
namespace {

class PosixWallClock : public WallClock {
  public:
    int64_t UtcMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

}  // namespace

WallClock& SystemWallClock() {
    static PosixWallClock clock;
    return clock;
}

}  // namespace plat
