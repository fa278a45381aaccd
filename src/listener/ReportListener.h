#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "core/Reporting.h"
#include "listener/ReportProcessor.h"
#include "listener/ReportQueue.h"
#include "listener/ReportSocket.h"

// The texts of the listener's start-up failures; one language only, no caption.
namespace ListenerText {
constexpr const char *SocketFailed = "Server socket error in StartLisServ";
constexpr const char *BindFailed = "监听端口绑定失败，请确认其他tovanix工具已关闭！";
constexpr const char *TimeoutFailed = "setsockopt for listen socket failed\n";
} // namespace ListenerText

// The report listener: a receiver that only reads datagrams into the fixed ReportQueue,
// and a report thread that works them off (ProcessReport). Reception never waits for
// interpretation, and at most 1000 reports are pending; more are dropped.
//
// The owner calls StartReportThread, StartLisServ and Stop on one thread (the front
// end's), in that order; the thread bodies are public for an owner that runs them as
// jobs of its own instead. The context's members outlive this object.
class ReportListener {
public:
    explicit ReportListener(ReportContext context);
    ~ReportListener(); // Stop()
    ReportListener(const ReportListener &) = delete;
    ReportListener &operator=(const ReportListener &) = delete;

    // Starts the report thread; false when it cannot be started.
    bool StartReportThread();
    // Opens the report port (0: the system chooses) and starts the receiver. A socket or
    // bind failure is shown through `prompt`; returns 1 when listening, else 0. When
    // the receiver cannot be started, the report thread is stopped as well.
    int StartLisServ(uint16_t port, IPrompt &prompt);
    // The socket half of StartLisServ, for an owner that runs ServThdFunc itself: binds
    // the port and shows a failure; 1 when the port is open, else 0.
    int OpenReportPort(uint16_t port, IPrompt &prompt);
    // Asks both threads to stop and joins them: the receiver is woken at once (at the
    // latest it sees the stop after one receive time-out), the report thread within
    // 10 ms, or as soon as a dialog wait it is in sees the stop. Queued reports are
    // discarded.
    void Stop();

    // The bodies of the two threads.
    void ServThdFunc(std::stop_token stop);
    void ReportThdFunc(std::stop_token stop);

    bool IsListening() const { return m_socket.IsOpen(); }
    uint16_t Port() const { return m_socket.Port(); }
    ReportQueue &Queue() { return m_queue; }

    struct Stats {
        uint64_t received = 0;  // datagrams read from the socket
        uint64_t filtered = 0;  // dropped on arrival: no magic word, or code 0, 2 or 5
        uint64_t dropped = 0;   // lost because the queue was full
        uint64_t processed = 0; // taken off the queue by the report thread
    };
    Stats GetStats() const;

    // True for a datagram the receiver queues: the magic word and a code other than 0,
    // 2 and 5. `buffer` is the zeroed receive buffer.
    static bool PassesReceiverFilter(const uint8_t (&buffer)[kDatagramBufferSize], size_t size);

private:
    ReportContext m_context;
    ReportQueue m_queue;
    ReportSocket m_socket;
    std::jthread m_reportThread;
    std::jthread m_receiverThread;
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_filtered{0};
    std::atomic<uint64_t> m_processed{0};
};
