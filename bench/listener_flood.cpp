// A flood of 100,000 report datagrams at the report listener on loopback: how many it
// handles per second, how many the full queue drops, and that the queue never holds more
// than its 1000 slots. The reports are pool results, so each one is a log line and a
// count, as in a farm-wide pool change.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "listener/ReportListener.h"
#include "net/WireBytes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDatagrams = 100000;

// Counts lines with relaxed atomics because the report thread writes them while main reads the
// total only after Stop; debug lines are ignored.
class CountingSink final : public ILogSink {
public:
    void AppendLogLine(std::string_view text, bool) override
    {
        m_lines.fetch_add(1, std::memory_order_relaxed);
        m_bytes.fetch_add(text.size(), std::memory_order_relaxed);
    }
    void AppendDebugLine(std::string_view, bool) override {}
    uint64_t Lines() const { return m_lines.load(); }

private:
    std::atomic<uint64_t> m_lines{0};
    std::atomic<uint64_t> m_bytes{0};
};

// Prints any question to stderr and answers Cancel, so a prompt never waits for input.
class SilentPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view text, std::string_view, Buttons) override
    {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        return Answer::Cancel;
    }
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
    CountingSink log;
    DeviceList list;
    RunCounts counts;
    NamingTarget target;
    NamingLink naming;
    SilentPrompt prompt;
    // The objects passed in are declared before the listener and so are destroyed after it.
    ReportListener listener(ReportContext{log, list, counts, target, naming});
    // The report thread starts before the socket. Port 0 lets the system pick a port, which Port()
    // reads back below, and StartLisServ must return exactly 1 to count as started.
    if (!listener.StartReportThread() || listener.StartLisServ(0, prompt) != 1) {
        std::fprintf(stderr, "cannot start the listener\n");
        return 1;
    }

    // One report is built once and resent unchanged; it is zero except for the fields written
    // little-endian at offsets 0, 4, 8, 46 and 48.
    std::vector<uint8_t> report(256, 0);
    wire::PutLittleEndian32(report.data(), kDatagramMagic);
    wire::PutLittleEndian32(report.data() + 4, 6);
    std::memcpy(report.data() + 8, "AABBCCDDEEFF", 12);
    wire::PutLittleEndian16(report.data() + 46, 7);
    wire::PutLittleEndian32(report.data() + 48, 1);

    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.Port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

    std::atomic<bool> sampling{true};
    size_t deepest = 0;
    // Polls the queue depth every 200 µs from its own thread, and main reads deepest only after
    // join.
    std::thread sampler([&] {
        while (sampling.load()) {
            deepest = std::max(deepest, listener.Queue().Count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    const Clock::time_point start = Clock::now();
    int sent = 0;
    for (int i = 0; i < kDatagrams; ++i) {
        if (sendto(sock, report.data(), report.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
            ++sent;
    }
    const Clock::time_point sendEnd = Clock::now();

    // Done once every datagram the receiver took is either dropped or handled, and the
    // socket has stayed quiet for a while.
    uint64_t lastReceived = ~0ull;
    uint64_t lastProcessed = ~0ull;
    Clock::time_point lastChange = Clock::now();
    Clock::time_point lastHandled = Clock::now();
    while (true) {
        const ReportListener::Stats s = listener.GetStats();
        if (s.received != lastReceived) {
            lastReceived = s.received;
            lastChange = Clock::now();
        }
        if (s.processed != lastProcessed) {
            lastProcessed = s.processed;
            lastHandled = Clock::now();
        }
        // Stops once all received datagrams are accounted for and nothing new has arrived for 300
        // ms.
        if (s.processed + s.dropped == s.received &&
            Clock::now() - lastChange > std::chrono::milliseconds(300))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The end is the last arrival or the last handled report, whichever is later, so the 300 ms
    // quiet wait stays out of the rates.
    const Clock::time_point end = std::max(lastChange, lastHandled);
    sampling.store(false);
    sampler.join();
    listener.Stop();
    close(sock);

    const ReportListener::Stats s = listener.GetStats();
    std::printf("datagrams sent                 %d in %.3f s\n", sent, Seconds(sendEnd - start));
    // Whatever was sent but never received is put down to the kernel dropping it at the socket.
    std::printf("received by the receiver       %llu (the kernel dropped %llu at the socket)\n",
                static_cast<unsigned long long>(s.received),
                static_cast<unsigned long long>(sent - s.received));
    std::printf("dropped, queue full            %llu\n", static_cast<unsigned long long>(s.dropped));
    std::printf("handled by the report thread   %llu (%llu log lines, success count %d)\n",
                static_cast<unsigned long long>(s.processed), static_cast<unsigned long long>(log.Lines()),
                counts.success.load());
    std::printf("deepest queue seen             %zu of %zu slots\n", deepest, kReportSlotCount);
    // Both rates divide by the span from the first send to end, so 100,000 handled over 2 s prints
    // 50000.
    std::printf("handled per second             %.0f (received per second %.0f)\n",
                static_cast<double>(s.processed) / Seconds(end - start),
                static_cast<double>(s.received) / Seconds(end - start));
    // The exit status is nonzero only if the sampler ever saw more entries than kReportSlotCount.
    return deepest <= kReportSlotCount ? 0 : 1;
}
