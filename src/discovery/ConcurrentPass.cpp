#include "discovery/ConcurrentPass.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

void RunConcurrently(int count, int width, const std::function<void(int index)> &work)
{
    std::atomic<int> next{0};
    auto drain = [&] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    int wanted = std::min(count, width) - 1;
    for (int t = 0; t < wanted; ++t) {
        try {
            threads.emplace_back(drain);
        } catch (const std::system_error &) {
            break; // fewer helpers: the calling thread still drains every index
        }
    }
    drain();
    for (std::thread &thread : threads)
        thread.join();
}
