#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <thread>

#include "core/ThreadSafety.h"

// A repeating timer on a thread of its own: the tick runs on that thread every period
// until Stop. Ticks are not queued: a tick that is still running when the next period
// ends delays it. A front end that must act on its own thread hops there from the tick.
// Start, Stop and the queries may be called from any thread, the tick included.
class PeriodicTimer {
public:
    explicit PeriodicTimer(std::function<void()> tick);
    ~PeriodicTimer(); // stops; a tick in progress on another thread is waited for
    PeriodicTimer(const PeriodicTimer &) = delete;
    PeriodicTimer &operator=(const PeriodicTimer &) = delete;

    // (Re)starts: the first tick comes one period from now.
    void Start(std::chrono::milliseconds period);
    void Stop();
    bool IsActive() const;
    std::chrono::milliseconds Interval() const; // of the last Start

private:
    void Run(const std::stop_token &stop, std::chrono::milliseconds period);

    std::function<void()> m_tick;
    mutable Mutex m_mutex;
    std::jthread m_thread GUARDED_BY(m_mutex);
    std::chrono::milliseconds m_period GUARDED_BY(m_mutex){0};
    bool m_active GUARDED_BY(m_mutex) = false;
};
