#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The calendar time, for stamping records a person or a script reads later. Never used to
// measure a wait: that is the TickClock's.
class WallClock {
  public:
    virtual ~WallClock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t UtcMs() = 0;
};

// The system's real-time clock.
WallClock& SystemWallClock();

// "2026-05-03T10:14:57.123Z": ISO 8601 in UTC, with milliseconds.
std::string IsoUtc(int64_t utcMs);

}  // namespace plat
