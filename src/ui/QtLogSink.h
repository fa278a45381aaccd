#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/Reporting.h"

class CLogPane;
class CPacedCall;

// The log sink of the GUI. Any thread appends; the texts reach the two panes on the GUI
// thread in call order. Appends go to a locked buffer, and only the append that finds
// the buffer empty posts a drain, so a burst of lines from hundreds of scan workers
// costs one event; drains are paced, so the panes repaint a few times a second at most. Must be created on
// the GUI thread; it must outlive every thread that writes to it (the owner joins its workers first).
class CQtLogSink final : public QObject, public ILogSink {
    Q_OBJECT
public:
    CQtLogSink(CLogPane *logPane, CLogPane *debugPane, QObject *parent = nullptr);

    void AppendLogLine(std::string_view text, bool highlight) override;
    void AppendDebugLine(std::string_view text, bool highlight) override;

    // Debug lines written while the pane is hidden are dropped, not held back. GUI thread.
    void SetDebugVisible(bool visible);
    bool IsDebugVisible() const { return m_debugVisible.load(std::memory_order_relaxed); }

    // Runs the pending drain now; for callers that must see the panes up to date.
    void Flush() { Drain(); }

private:
    struct Pending {
        std::string text;
        bool highlight;
        bool debug;
    };
    void Push(std::string_view text, bool highlight, bool debug);
    void PostDrain();
    void Drain();
    void AppendRun(const std::vector<Pending> &lines, size_t begin, size_t end);

    QPointer<CLogPane> m_logPane;
    QPointer<CLogPane> m_debugPane;
    CPacedCall *m_drainPace = nullptr;
    std::atomic<bool> m_debugVisible{false};
    std::mutex m_mutex;
    std::vector<Pending> m_pending; // guarded by m_mutex
    bool m_drainPosted = false;     // guarded by m_mutex
};
