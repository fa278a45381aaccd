#include "core/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

TEST(PeriodicTimer, TicksUntilStoppedAndATickMayStopItsOwnTimer)
{
    std::atomic<int> ticks{0};
    PeriodicTimer *self = nullptr;
    PeriodicTimer timer([&] {
        // The third tick switches its own timer off, as an auto-scan tick may.
        if (++ticks == 3)
            self->Stop();
    });
    self = &timer;
    EXPECT_FALSE(timer.IsActive());
    timer.Start(5ms);
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(timer.Interval(), 5ms);
    ASSERT_TRUE(WaitFor([&] { return !timer.IsActive(); }, 10s));
    EXPECT_EQ(ticks.load(), 3);

    // A restart ticks again; a stop from outside waits for the thread.
    timer.Start(5ms);
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 5; }, 10s));
    timer.Stop();
    const int stoppedAt = ticks.load();
    EXPECT_FALSE(timer.IsActive());
    EXPECT_EQ(ticks.load(), stoppedAt);
}

TEST(PeriodicTimer, ALongPeriodStopsAtOnce)
{
    PeriodicTimer timer([] {});
    timer.Start(std::chrono::hours(1));
    const auto start = std::chrono::steady_clock::now();
    timer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
