/*
 * Paces an action with a single-shot timer and an elapsed timer. Request either runs at once or
 * arms the timer for the rest of the interval. Run restarts the clock.
 */
#include "ui/PacedCall.h"

CPacedCall::CPacedCall(std::chrono::milliseconds interval, std::function<void()> action, QObject *parent)
    : QObject(parent), m_interval(interval), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CPacedCall::Run);
}

void CPacedCall::Request()
{
    if (m_timer.isActive())
        return;
    const qint64 interval = m_interval.count();
    // Before the first run the clock is invalid, which counts as a full interval. Example:
    // interval 50 ms and 20 ms since the last run starts the timer for 30 ms.
    const qint64 since = m_sinceRun.isValid() ? m_sinceRun.elapsed() : interval;
    if (since >= interval)
        Run();
    else
        m_timer.start(static_cast<int>(interval - since));
}

void CPacedCall::Run()
{
    m_sinceRun.restart();
    m_action();
}
