#pragma once

// platform/clock/: the millisecond tick counter and waits on it (system and virtual clocks).

#include <cstdint>
#include <memory>

namespace plat {

// Millisecond tick counter and the one way to wait on it.
//
// Contract for every user: elapsed time is always the unsigned 32-bit difference
// (now - start), so the wrap at 2^32 ms is harmless. No caller spins on GetTickCount():
// a pause is Sleep(), a wait for input is the serial device's WaitReadable().
class TickClock {
  public:
    virtual ~TickClock() = default;

    // Milliseconds from a monotonic source, truncated to 32 bits.
    virtual uint32_t GetTickCount() = 0;

    // Blocks for at least ms milliseconds, measured both in real time and in ticks
    // (GetTickCount() - start >= ms afterwards), and returns as soon after as the
    // system allows. Never burns a core. Sleep(0) returns at once.
    virtual void Sleep(uint32_t ms) = 0;
};

// The process's real clock (CLOCK_MONOTONIC, absolute-deadline sleeps).
TickClock& SystemClock();

}  // namespace plat
