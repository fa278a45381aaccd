#include "ui/QtLogSink.h"

#include <chrono>

#include <QMetaObject>

#include "ui/LogPane.h"
#include "ui/PacedCall.h"
#include "ui/QtText.h"

namespace {
// One drain stops after this long and posts the rest, so a flood of debug lines never
// holds the GUI thread for long.
constexpr auto kDrainBudget = std::chrono::milliseconds(15);
// Lines show within this long, and a flood costs a few repaints a second.
constexpr std::chrono::milliseconds kDrainInterval{50};
} // namespace

CQtLogSink::CQtLogSink(CLogPane *logPane, CLogPane *debugPane, QObject *parent)
    : QObject(parent), m_logPane(logPane), m_debugPane(debugPane),
      m_drainPace(new CPacedCall(
          kDrainInterval, [this] { Drain(); }, this))
{
}

void CQtLogSink::AppendLogLine(std::string_view text, bool highlight)
{
    Push(text, highlight, false);
}

void CQtLogSink::AppendDebugLine(std::string_view text, bool highlight)
{
    if (!m_debugVisible.load(std::memory_order_relaxed))
        return;
    Push(text, highlight, true);
}

void CQtLogSink::SetDebugVisible(bool visible)
{
    m_debugVisible.store(visible, std::memory_order_relaxed);
}

void CQtLogSink::Push(std::string_view text, bool highlight, bool debug)
{
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back({std::string(text), highlight, debug});
        if (!m_drainPosted) {
            m_drainPosted = true;
            post = true;
        }
    }
    // Widgets belong to the GUI thread: the panes are written only from the drain, which
    // the queued call runs there.
    if (post)
        PostDrain();
}

void CQtLogSink::PostDrain()
{
    QMetaObject::invokeMethod(
        this, [this] { m_drainPace->Request(); }, Qt::QueuedConnection);
}

void CQtLogSink::Drain()
{
    std::vector<Pending> lines;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_pending);
        m_drainPosted = false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
    size_t begin = 0;
    while (begin < lines.size()) {
        // Consecutive lines of one pane and colour go in with one insert.
        size_t end = begin + 1;
        while (end < lines.size() && end - begin < 256 && lines[end].debug == lines[begin].debug &&
               lines[end].highlight == lines[begin].highlight)
            ++end;
        AppendRun(lines, begin, end);
        begin = end;
        if (begin < lines.size() && std::chrono::steady_clock::now() > deadline)
            break;
    }
    if (begin == lines.size())
        return;
    // Put the unwritten rest back in front of whatever arrived meanwhile, keeping call order.
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(m_pending.begin(),
                         std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(begin)),
                         std::make_move_iterator(lines.end()));
        if (!m_drainPosted) {
            m_drainPosted = true;
            post = true;
        }
    }
    if (post)
        PostDrain();
}

void CQtLogSink::AppendRun(const std::vector<Pending> &lines, size_t begin, size_t end)
{
    // A debug line queued while the pane was shown but drained after it was hidden is
    // dropped too, or it would turn up when the pane is shown again.
    if (lines[begin].debug && !IsDebugVisible())
        return;
    CLogPane *pane = lines[begin].debug ? m_debugPane.data() : m_logPane.data();
    if (!pane)
        return;
    std::string joined;
    for (size_t i = begin; i < end; ++i)
        joined += lines[i].text;
    pane->AppendText(FromUtf8(joined), lines[begin].highlight);
}
