/*
 * Checks the virtual clock: scheduled callbacks run in time order as sleeps and advances pass,
 * tick counts wrap at 32 bits, and AdvanceUntil stops early once its predicate holds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock/VirtualClock.h"

namespace {

TEST(VirtualClock, EventsFireInTimeOrderAndSleepCrossesTheWrap) {
    // Starting 16 ticks below the 32-bit wrap, a 20 ms sleep crosses it.
    plat::VirtualClock clock(0xFFFFFFF0u);
    std::vector<int> fired;
    clock.Schedule(30, [&] { fired.push_back(3); });
    clock.Schedule(10, [&] { fired.push_back(1); });
    // Two events at the same time fire in the order they were scheduled.
    clock.Schedule(10, [&] { fired.push_back(2); });
    const uint32_t start = clock.GetTickCount();
    clock.Sleep(20);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.GetTickCount() - start, 20u);
    EXPECT_LT(clock.GetTickCount(), start);  // wrapped
    clock.Sleep(10);
    EXPECT_EQ(fired.size(), 3u);
}

TEST(VirtualClock, AdvanceUntilStopsAtTheEventThatSatisfiesThePredicate) {
    plat::VirtualClock clock;
    bool ready = false;
    clock.Schedule(40, [&] { ready = true; });
    EXPECT_TRUE(clock.AdvanceUntil(100, [&] { return ready; }));
    EXPECT_EQ(clock.Elapsed(), 40u);
    // When the predicate never holds, the full 100 ms passes, taking the clock from 40 to 140.
    EXPECT_FALSE(clock.AdvanceUntil(100, [] { return false; }));
    EXPECT_EQ(clock.Elapsed(), 140u);
}

}  // namespace
