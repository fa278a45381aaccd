// The longest stall of the GUI thread while 100,000 report datagrams hit the main
// window's listener: a 5 ms timer runs on the GUI thread, and its worst lateness over the
// flood is the stall. The reports are pool results, so each handled one is a line in the
// operation log pane. Everything is on loopback.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "listener/ReportListener.h"
#include "net/WireBytes.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/QtLogSink.h"

namespace {

// Set from the command line before the sender thread starts, and read only by Flood afterwards.
int g_datagrams = 100000;

// Builds one 256-byte report that is zero except for the fields written little-endian at offsets
// 0, 4, 8, 46 and 48. It sends that same datagram g_datagrams times to the listener's port without
// pacing; sent counts only the calls the kernel accepted.
void Flood(uint16_t port, std::atomic<int> &sent)
{
    std::vector<uint8_t> report(256, 0);
    wire::PutLittleEndian32(report.data(), kDatagramMagic);
    wire::PutLittleEndian32(report.data() + 4, 6);
    std::memcpy(report.data() + 8, "AABBCCDDEEFF", 12);
    wire::PutLittleEndian16(report.data() + 46, 7);
    wire::PutLittleEndian32(report.data() + 48, 1);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (int i = 0; i < g_datagrams; ++i) {
        if (sendto(sock, report.data(), report.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
            sent.fetch_add(1);
    }
    close(sock);
}

} // namespace

int main(int argc, char **argv)
{
    // Applies only when no platform is chosen; offscreen lets the window show and paint without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An optional count in place of 100,000 (0 measures the idle window).
    if (argc > 1)
        g_datagrams = std::max(0, std::atoi(argv[1]));

    QTemporaryDir sandbox;
    MainWindowOptions options;
    // Port 0 lets the listener take a free port, which is read back through listener.Port() for
    // the flood.
    options.reportPort = 0;
    // The settings file lives in a temporary directory that is removed on exit.
    options.app.iniPath = sandbox.filePath(QStringLiteral("config.ini")).toStdString();
    options.localAddressOverride = "127.0.0.1";
    options.broadcastTarget = "127.0.0.1:16675";
    CMainWindow window(std::move(options));
    window.show();
    ReportListener &listener = window.Listener();
    if (!listener.IsListening()) {
        std::fprintf(stderr, "the window's listener is not listening\n");
        return 1;
    }

    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    size_t deepest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // Lateness per tick is the gap beyond the 5 ms period: ticks at 100 and 112 ms add 7 ms. The
    // same tick samples the queue depth, so deepest is only as fine-grained as the GUI thread lets
    // it run.
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 5);
        last = now;
        deepest = std::max(deepest, listener.Queue().Count());
    });

    std::atomic<int> sent{0};
    std::thread sender;
    qint64 idleSince = -1;
    uint64_t lastProcessed = 0;
    qint64 lastHandledAt = 0;
    qint64 floodStart = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        const ReportListener::Stats s = listener.GetStats();
        if (s.processed != lastProcessed) {
            lastProcessed = s.processed;
            lastHandledAt = clock.elapsed();
        }
        // Settled needs the sender started and every received datagram either handled or dropped.
        // The results then wait for 300 ms with no new handling, plus 200 ms more in that state,
        // and any change restarts the wait.
        const bool settled = sender.joinable() && s.processed + s.dropped == s.received;
        if (!settled || clock.elapsed() - lastHandledAt < 300) {
            idleSince = -1;
            return;
        }
        if (idleSince < 0) {
            idleSince = clock.elapsed();
            return;
        }
        if (clock.elapsed() - idleSince < 200)
            return;
        window.LogSink()->Flush();
        std::printf("datagrams sent %d, received %llu, dropped (queue full) %llu, handled %llu\n",
                    sent.load(), static_cast<unsigned long long>(s.received),
                    static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.processed));
        std::printf("deepest queue seen %zu of %zu; log pane lines %d\n", deepest, kReportSlotCount,
                    window.LogPane()->document()->blockCount());
        // Computes the rate over the time from flood start to the last handled report, so 100,000
        // handled over 2,000 ms prints 50000. The max with 1 keeps the divisor positive when
        // nothing was handled, as with a count of 0.
        std::printf("handled per second %.0f; longest GUI stall %lld ms\n",
                    static_cast<double>(s.processed) * 1000.0 /
                        static_cast<double>(std::max<qint64>(1, lastHandledAt - floodStart)),
                    static_cast<long long>(worst));
        QApplication::quit();
    });
    // The probe runs a while before the flood, so the window's first paint is not
    // counted as a stall.
    QTimer::singleShot(100, &window, [&] {
        clock.start();
        probe.start(5);
    });
    QTimer::singleShot(600, &window, [&] {
        // Resetting worst here drops any lateness from the first 500 ms of probing.
        worst = 0;
        watch.start(50);
        lastHandledAt = clock.elapsed();
        floodStart = clock.elapsed();
        sender = std::thread(Flood, listener.Port(), std::ref(sent));
    });
    const int result = QApplication::exec();
    // The sender can still be joinable after exec returns; joining it avoids destroying a joinable
    // std::thread, which would terminate the program.
    if (sender.joinable())
        sender.join();
    return result;
}
