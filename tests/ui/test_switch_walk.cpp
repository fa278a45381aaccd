/*
 * Starts a main window against a scripted SNMP agent on loopback. The agent serves one
 * forwarding-table entry, and the test waits until the start-up switch walk has stored the learned
 * MAC for the matching port and logged it to the debug pane. Event processing inside the wait
 * loops lets the walk's results reach the window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QTest>

#include "core/PositionFiles.h"
#include "core/UiLanguage.h"
#include "support/SnmpAgents.h"
#include "support/TestSupport.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/QtPrompt.h"

namespace {

// The window walks the switch file's switches once at start-up; what the walk learns
// reaches the window's own switch table and, with the debug pane shown, the debug log.
TEST(SwitchWalkAtStartUp, LearnedMacsReachTheWindowsTable)
{
    const Oid fdbPort = ParseOid("1.3.6.1.2.1.17.7.1.2.2.1.2");
    // The single entry's value 17 matches the switch file's 17:R01-S03 line; port 5 gets no entry,
    // so its learned MAC stays empty.
    ScriptedAgent agent(
        "127.0.18.40",
        TableScript({AgentVarBind::Integer(Append(fdbPort, {1, 0, 18, 52, 86, 120, 154}), 17)}));
    testsupport::SandboxDir dir;
    // SHOWDEBUG=1 makes the debug pane visible, so the walk's lines are written to it.
    dir.Write("config.ini", "[COMMON]\r\nSHOWDEBUG=1\r\n");
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.app.switchPorts = ParseSwitchText("switch:127.0.18.40\n17:R01-S03\n5:R01-S05\n");
    options.localAddressOverride = "127.0.18.41";
    options.broadcastTarget = "127.0.18.250:16672";
    options.switchWalk.port = agent.Port();
    // A 200 ms timeout with no retries keeps a walk that gets no answer short.
    options.switchWalk.timeoutUs = 200000;
    options.switchWalk.retries = 0;
    options.switchWalk.streams = {};
    auto window = std::make_unique<CMainWindow>(std::move(options));
    // Any message box is answered Ok without being shown, so no modal dialog blocks the waits
    // below.
    window->QtPrompt()->SetBoxRunner(
        [](QWidget *, const QString &, const QString &, IPrompt::Buttons) { return IPrompt::Answer::Ok; });

    ASSERT_TRUE(testsupport::WaitFor([&] {
        QApplication::processEvents();
        return window->Domain().App().switchPorts[0].learnedMac == "00123456789A";
    }));
    EXPECT_EQ(window->Domain().App().switchPorts[1].learnedMac, "");
    ASSERT_TRUE(testsupport::WaitFor([&] {
        QApplication::processEvents();
        return window->DebugPane()->toPlainText().contains(
            QStringLiteral("127.0.18.40 17 R01-S03 00123456789A"));
    }));
    // The window is destroyed first, then the shared language is restored for later tests.
    window.reset();
    SetUiLanguage(Language::Chinese);
}

} // namespace
