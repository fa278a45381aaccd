/*
 * Checks that RunConcurrently calls the callback exactly once per index for counts 0, 1, 7 and
 * 300, while no more than five calls ever overlap.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/ConcurrentPass.h"

namespace {

TEST(RunConcurrently, RunsEveryIndexOnceAndNeverWiderThanAsked)
{
    for (int count : {0, 1, 7, 300}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::atomic<int> running{0}, widest{0};
        RunConcurrently(count, 5, [&](int i) {
            int now = ++running;
            // On failure compare_exchange_weak reloads seen, so the loop ends once widest already
            // holds at least now.
            for (int seen = widest; now > seen && !widest.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++runs[i];
            --running;
        });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(runs[i], 1) << count << " / " << i;
        EXPECT_LE(widest, 5);
    }
}

} // namespace
