// The longest stall of the GUI thread while the window scans 2,540 simulated miners with
// the debug pane visible: a 5 ms timer runs on the GUI thread, and its worst lateness
// over the scan is the stall. Everything is on loopback (127.78.x.y).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "discovery/Scanner.h"
#include "minersim/Farm.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kMiners = 2540;

std::string ConfigText()
{
    std::string ini = "[COMMON]\r\nLISTENPORT=14029\r\nSHOWDEBUG=1\r\nTIMEOUT=200\r\n[VLAN]\r\nCOUNT=10\r\n";
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        ini += "VLANRANGE" + n + "=127.78." + std::to_string(i + 1) + (i == 0 ? ".1-255" : ".0-255") + "\r\n";
        ini += "VLANCHECK" + n + "=1\r\n";
    }
    return ini;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    minersim::FarmConfig config;
    std::string error;
    if (!minersim::MakeFarmConfig(kMiners, "127.78.1.1", "", 0.05, config, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    config.jsonPort = 14029;
    config.servicePort = 14350;
    config.transferPort = 12425;
    config.reportPort = 0;
    minersim::Farm farm(config);
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "farm: %s\n", error.c_str());
        return 1;
    }

    QTemporaryDir sandbox;
    const QString iniPath = sandbox.filePath(QStringLiteral("config.ini"));
    QFile file(iniPath);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(ConfigText()));
    file.close();

    MainWindowOptions options;
    options.reportPort = 0; // a port of its own: nothing may stop the run on a bind-failure box
    options.app.iniPath = iniPath.toStdString();
    options.localAddressOverride = "127.78.0.254";
    options.broadcastTarget = "127.0.0.1:16674";
    CMainWindow window(std::move(options));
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
    QObject::connect(&window, &CMainWindow::scanFinished, &app, [&] {
        std::printf("rows %d, debug lines %d, scan %lld ms, longest GUI stall %lld ms\n",
                    window.Domain().List().RowCount(), window.DebugPane()->document()->blockCount(),
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(worst));
        QApplication::quit();
    });
    QTimer::singleShot(100, &window, [&] {
        clock.start();
        probe.start(5);
        window.OnScanButton();
    });
    return QApplication::exec();
}
