#include "listener/ReportListener.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "net/WireBytes.h"

namespace {
constexpr auto kIdlePoll = std::chrono::milliseconds(10);
} // namespace

ReportListener::ReportListener(ReportContext context) : m_context(context) {}

ReportListener::~ReportListener()
{
    Stop();
}

bool ReportListener::StartReportThread()
{
    if (m_reportThread.joinable())
        return true;
    try {
        m_reportThread = std::jthread([this](std::stop_token stop) { ReportThdFunc(stop); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

int ReportListener::OpenReportPort(uint16_t port, IPrompt &prompt)
{
    bool timeoutSet = false;
    switch (m_socket.Open(port, timeoutSet)) {
    case ReportSocketResult::SocketFailed:
        prompt.Show(ListenerText::SocketFailed, "");
        return 0;
    case ReportSocketResult::BindFailed:
        prompt.Show(ListenerText::BindFailed, "");
        return 0;
    case ReportSocketResult::Opened:
        break;
    }
    // Without the time-out the receiver still ends: its stop wakes it. Only a debugging
    // line, as the operator can do nothing about it.
    if (!timeoutSet)
        std::fputs(ListenerText::TimeoutFailed, stderr);
    return 1;
}

int ReportListener::StartLisServ(uint16_t port, IPrompt &prompt)
{
    if (m_receiverThread.joinable())
        return 1;
    if (OpenReportPort(port, prompt) != 1)
        return 0;
    try {
        m_receiverThread = std::jthread([this](std::stop_token stop) { ServThdFunc(stop); });
    } catch (const std::system_error &) {
        m_socket.Close();
        // The report thread has nothing to work on without a receiver.
        m_reportThread.request_stop();
        return 0;
    }
    return 1;
}

void ReportListener::Stop()
{
    m_receiverThread.request_stop();
    m_reportThread.request_stop();
    if (m_receiverThread.joinable())
        m_receiverThread.join();
    if (m_reportThread.joinable())
        m_reportThread.join();
    m_socket.Close();
}

bool ReportListener::PassesReceiverFilter(const uint8_t (&buffer)[kDatagramBufferSize], size_t size)
{
    if (wire::GetLittleEndian32(buffer, size, 0) != kDatagramMagic)
        return false;
    // The buffer was zeroed before the receive, so a code cut short reads as zero.
    const uint32_t code = wire::GetLittleEndian32(buffer, sizeof buffer, 4);
    return code != 0 && code != 2 && code != static_cast<uint32_t>(DatagramCode::SetName);
}

void ReportListener::ServThdFunc(std::stop_token stop)
{
    uint8_t buffer[kDatagramBufferSize];
    std::stop_callback wake(stop, [this] { m_socket.Wake(); });
    while (!stop.stop_requested()) {
        std::memset(buffer, 0, sizeof buffer);
        const ssize_t received = m_socket.Receive(buffer);
        if (received < 0) {
            // A time-out just repeats the loop, so the stop is seen; a lasting error must
            // not spin the processor meanwhile.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        m_received.fetch_add(1, std::memory_order_relaxed);
        const auto size = static_cast<size_t>(received);
        if (!PassesReceiverFilter(buffer, size)) {
            m_filtered.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_queue.Push(buffer, size);
    }
}

void ReportListener::ReportThdFunc(std::stop_token stop)
{
    uint8_t buffer[kDatagramBufferSize];
    while (!stop.stop_requested()) {
        if (!m_queue.Pop(buffer)) {
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        m_processed.fetch_add(1, std::memory_order_relaxed);
        try {
            ProcessReport(buffer, m_context, stop);
        } catch (const std::exception &) {
            // One report that cannot be handled (no memory for its texts) must not end
            // the thread that handles all the others.
        }
    }
}

ReportListener::Stats ReportListener::GetStats() const
{
    Stats stats;
    stats.received = m_received.load(std::memory_order_relaxed);
    stats.filtered = m_filtered.load(std::memory_order_relaxed);
    stats.dropped = m_queue.Dropped();
    stats.processed = m_processed.load(std::memory_order_relaxed);
    return stats;
}
