// The longest stall of the GUI thread while the operation dialog restarts 2,540 simulated
// miners (127.79.x.y) with the debug pane visible, so every miner's line reaches a pane: a
// 5 ms timer runs on the GUI thread, and its worst lateness over the run is the stall.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/DeviceList.h"
#include "minersim/Farm.h"
#include "ui/DlgOperation.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/OperationCommands.h"

namespace {

constexpr int kMiners = 2540;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    minersim::FarmConfig config;
    std::string error;
    if (!minersim::MakeFarmConfig(kMiners, "127.79.1.1", "QR-A3", 0.0, config, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    config.reportPort = 0;
    config.lingerMs = 100;
    minersim::Farm farm(config);
    if (!farm.Start(&error) || !farm.WaitListening(std::chrono::seconds(60))) {
        std::fprintf(stderr, "farm: %s\n", error.c_str());
        return 1;
    }

    QTemporaryDir sandbox;
    const QString iniPath = sandbox.filePath(QStringLiteral("config.ini"));
    QFile file(iniPath);
    file.open(QIODevice::WriteOnly);
    file.write("[COMMON]\r\nSHOWDEBUG=1\r\nTIMEOUT=200\r\n");
    file.close();

    MainWindowOptions options;
    options.app.iniPath = iniPath.toStdString();
    options.localAddressOverride = "127.79.0.254";
    options.broadcastTarget = "127.0.0.1:16675";
    CMainWindow window(std::move(options));
    for (const minersim::MinerSpec &miner : config.miners) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = miner.address;
        window.Domain().List().AppendRow(cells);
    }
    window.show();

    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 5);
        last = now;
    });
    // Once the dialog is up, press START and wait for the run's end.
    QTimer::singleShot(200, &window, [&] {
        auto *dialog = qobject_cast<CDlgOperation *>(QApplication::activeModalWidget());
        if (!dialog) {
            std::fprintf(stderr, "no operation dialog\n");
            QApplication::exit(1);
            return;
        }
        QObject::connect(dialog, &CDlgOperation::runFinished, &window, [&, dialog] {
            const qint64 total = clock.elapsed();
            probe.stop();
            // The pane drains after the run; let it finish before counting its lines.
            QTimer::singleShot(500, &window, [&, dialog, total] {
                std::printf(
                    "miners %d, debug lines %d, run %lld ms (%.1f us/miner), longest GUI stall %lld ms\n",
                    kMiners, window.DebugPane()->document()->blockCount(), static_cast<long long>(total),
                    static_cast<double>(total) * 1000.0 / kMiners, static_cast<long long>(worst));
                dialog->reject();
            });
        });
        clock.start();
        probe.start(5);
        dialog->StartButton()->click();
    });
    window.findChild<COperationCommands *>()->OpenOperationDialog(OperationCode::Restart);
    return 0;
}
