/*
 * Runs a tick callback on a std::jthread once every period. Start replaces any running thread.
 * Stop moves the thread out under the mutex and requests its stop. The moved-out jthread then
 * joins when it goes out of scope, unless Stop runs on that very thread, where it is detached.
 */
#include "core/PeriodicTimer.h"

#include <utility>

PeriodicTimer::PeriodicTimer(std::function<void()> tick) : m_tick(std::move(tick)) {}

PeriodicTimer::~PeriodicTimer()
{
    Stop();
}

void PeriodicTimer::Start(std::chrono::milliseconds period)
{
    Stop();
    MutexLock lock(m_mutex);
    m_period = period;
    m_active = true;
    m_thread = std::jthread([this, period](std::stop_token stop) { Run(stop, period); });
}

void PeriodicTimer::Stop()
{
    // The join happens when this local is destroyed, after the lock is released, so a tick blocked
    // in IsActive or Interval cannot deadlock against Stop.
    std::jthread thread;
    {
        MutexLock lock(m_mutex);
        m_active = false;
        thread = std::move(m_thread);
    }
    thread.request_stop();
    // A tick that stops its own timer cannot join itself; its thread ends on its own
    // once the tick returns and sees the stop.
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
        thread.detach();
}

bool PeriodicTimer::IsActive() const
{
    MutexLock lock(m_mutex);
    return m_active;
}

std::chrono::milliseconds PeriodicTimer::Interval() const
{
    MutexLock lock(m_mutex);
    return m_period;
}

void PeriodicTimer::Run(const std::stop_token &stop, std::chrono::milliseconds period)
{
    std::mutex waitMutex;
    std::condition_variable_any wake;
    for (;;) {
        std::unique_lock lock(waitMutex);
        // The predicate is always false, so wait_for returns false both on timeout and on a stop;
        // stop_requested tells the two apart.
        if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested())
            return;
        lock.unlock();
        m_tick();
    }
}
