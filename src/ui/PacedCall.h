#pragma once

#include <chrono>
#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Runs a GUI-thread action at most once per interval. Every run of the list sync, the
// log drain or the progress update repaints part of the window; while a scan's workers
// report hundreds of times a second, one repaint per event-loop turn kept the GUI thread
// busy most of the time, so bursts are folded into one run per interval instead.
// GUI thread only; worker threads reach Request through a queued call.
class CPacedCall final : public QObject {
public:
    CPacedCall(std::chrono::milliseconds interval, std::function<void()> action, QObject *parent);

    // Runs the action now when the last run is at least one interval ago, otherwise once
    // when the interval is over; further requests until then are folded into that run.
    void Request();

private:
    void Run();

    std::chrono::milliseconds m_interval;
    std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_sinceRun;
};
