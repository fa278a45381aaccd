/*
 * Starts the program in a fixed order: it sets up SNMP, parses the command line, loads the
 * settings, claims the single instance, and then shows the main window, optionally starting a
 * capture or a scan.
 */
#include <cstdio>

#include <QApplication>
#include <QTimer>

#include "core/SettingsStore.h"
#include "switchmap/SnmpWalk.h"
#include "ui/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/ScanCapture.h"
#include "ui/SingleInstance.h"

int main(int argc, char *argv[])
{
    // The SNMP library's global set-up is not thread-safe: before Qt starts any thread.
    InitSnmpLibrary();
    QApplication app(argc, argv);
    const GuiCommandLine options = ParseGuiCommandLine(QApplication::arguments());
    // Asked-for usage is an answer, not a failure: standard output, exit status 0.
    if (options.help) {
        std::fputs(options.usage.c_str(), stdout);
        return 0;
    }
    // A malformed command line prints its error to standard error and exits with status 2, before
    // the settings are loaded or the instance lock is taken.
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s\n", options.error.c_str());
        return 2;
    }

    MainWindowOptions windowOptions;
    LoadAppSettings(windowOptions.app, options.config);

    CSingleInstance instance(CSingleInstance::DefaultName());
    // Only a hand-over ends here; a holder that cannot be reached still lets this start run as a
    // second window.
    if (instance.Claim() == CSingleInstance::Outcome::HandedOver)
        return 0;

    windowOptions.localAddressOverride = options.localAddress;
    windowOptions.broadcastTarget = options.broadcastTarget;
    windowOptions.reportPort = options.reportPort;
    CMainWindow window(std::move(windowOptions));
    QObject::connect(&instance, &CSingleInstance::activationRequested, &window, &CMainWindow::Activate);
    window.show();
    // A capture takes precedence over scan-at-start. The scan is queued on a zero timer so that it
    // runs once the event loop has started and the window is shown.
    if (!options.capture.empty())
        (new CScanCapture(window, QString::fromStdString(options.capture)))->Start();
    else if (options.scanAtStart)
        QTimer::singleShot(0, &window, [&window] { window.OnScanButton(); });
    return QApplication::exec();
}
