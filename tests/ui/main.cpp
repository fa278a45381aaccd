// GoogleTest main of the ui suite: every test runs inside one QApplication on the
// offscreen platform (the ctest environment sets QT_QPA_PLATFORM).
#include <gtest/gtest.h>

#include <QApplication>

#include "switchmap/SnmpWalk.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every window of the suite listens for reports on a port of its own: two windows
    // alive at once, or another program on 6667, would otherwise stop a test on the
    // bind-failure box.
    if (qEnvironmentVariableIsEmpty("FARMPILOT_REPORT_PORT"))
        qputenv("FARMPILOT_REPORT_PORT", "0");
    // Windows of the suite walk their switch tables; the SNMP library is set up before any thread.
    InitSnmpLibrary();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
