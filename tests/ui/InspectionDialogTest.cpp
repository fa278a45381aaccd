/*
 * Drives the operation dialog's inspection against a simulated farm of one miner, counting that
 * miner's devs requests to tell one pass from the next. The fixture starts the farm, and Dialog
 * hands the dialog the list, settings, ini file, log sink, prompt, positions and segments through
 * its context. The test then clicks START and STOP while the countdown, running on 5 ms ticks,
 * leads from one pass to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "ui/DlgOperation.h"

namespace {

using namespace std::chrono_literals;

// The operation dialog's inspection (code 3) against a named miner on 127.171.2.10 whose
// devs reply takes a while, so that a pass can be stopped while it runs.
class InspectionDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiLanguage(Language::English);
        // The same TIMEOUT is written to the sandbox config.ini that m_ini reads.
        m_settings.timeout = 300;
        m_settings.inspection = 1; // one minute: 60 ticks
        m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
        minersim::FarmConfig config;
        minersim::MinerSpec spec;
        spec.address = "127.171.2.10";
        spec.model = "QR-A3";
        spec.name = "rack1-01";
        // Only the devs command is slowed, by slowReplyMs of 400 ms, so a pass is still waiting on
        // it when STOP is clicked.
        spec.jsonFault = minersim::Fault::Slow;
        spec.jsonFaultCommand = "devs";
        config.miners.push_back(spec);
        config.reportPort = 0;
        config.slowReplyMs = 400;
        config.lingerMs = 200;
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start());
        ASSERT_TRUE(m_farm->WaitListening(5s));
        // One position entry whose name matches the miner; the test expects the pass to fill in
        // its ip and set its state to 0.
        m_positions = {PositionEntry{"", "", "rack1-01", 1}};
    }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    std::unique_ptr<CDlgOperation> Dialog()
    {
        OperationDialogContext context{m_list, m_settings, m_ini, m_log, m_prompt, m_sandbox.Path().string()};
        context.positions = &m_positions;
        // .11 is the end of the range and is not inspected.
        context.segments = [] {
            return std::vector<NetworkSegment>{{"127.171.2.10-11", "", true}, {"127.171.2.20-30", "", false}};
        };
        return std::make_unique<CDlgOperation>(OperationCode::Inspection, std::move(context));
    }

    // Each pass sends one devs command to the only miner, so this count tells how many passes have
    // started.
    int DevsRequests() const
    {
        const std::vector<minersim::Event> events = m_farm->Events();
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [](const minersim::Event &e) { return e.command == "devs"; }));
    }

    testsupport::SandboxDir m_sandbox;
    IniFile m_ini{m_sandbox.File("config.ini")};
    LiveSettings m_settings;
    DeviceList m_list;
    std::vector<PositionEntry> m_positions;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
};

TEST_F(InspectionDialogFixture, CountdownStartsTheNextPassAtZeroAndStopEndsTheCycle)
{
    auto dialog = Dialog();
    EXPECT_EQ(dialog->PromptLabel()->text(), QStringLiteral(" 1 Machine(s) will be checked,are you sure?"));
    // With 5 ms ticks, the 60-tick minute runs out in about 300 ms.
    dialog->SetCountdownTickMs(5);
    dialog->show();
    QSignalSpy finished(dialog.get(), &CDlgOperation::runFinished);

    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->QuitButton()->isEnabled());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(m_positions[0].state, 0);
    EXPECT_EQ(m_positions[0].ip, "127.171.2.10");
    EXPECT_TRUE(m_log.Contains("未发现异常设备，不再发送邮件"));
    EXPECT_TRUE(dialog->IsCountingDown());
    EXPECT_TRUE(dialog->QuitButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->StatusLabel()->text().endsWith(QStringLiteral("秒后将对设备进行巡检")),
                             5000);
    // chopped(10) drops the ten-character Chinese suffix and leaves the number of seconds shown.
    const int shown = dialog->StatusLabel()->text().chopped(10).toInt();
    EXPECT_GE(shown, 0);
    EXPECT_LT(shown, 60);
    EXPECT_EQ(DevsRequests(), 1);

    // At 0 the next pass starts by itself; STOP while it waits for the miner ends the cycle.
    QTRY_COMPARE_WITH_TIMEOUT(DevsRequests(), 2, 5000);
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_FALSE(dialog->IsCountingDown());
    EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("STOP"));
    // STOP lands during the slow devs reply: the dialog stops running at once, and runFinished
    // still follows.
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->IsRunning());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(DevsRequests(), 2);
    EXPECT_FALSE(dialog->IsCountingDown());
    // 100 ms is twenty 5 ms ticks; the devs count staying at 2 shows that no countdown started
    // another pass.
    QTest::qWait(100); // twenty ticks would have passed
    EXPECT_FALSE(dialog->HasWorker());
    EXPECT_EQ(DevsRequests(), 2);
    // Every event came from the checked miner: neither the end of the range nor the unchecked
    // segment was asked anything.
    for (const minersim::Event &event : m_farm->Events())
        EXPECT_EQ(event.miner, "127.171.2.10");

    // START begins a new cycle at once.
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(DevsRequests(), 3);
    EXPECT_TRUE(dialog->IsCountingDown());
    dialog->reject(); // QUIT ends the countdown with the dialog
    EXPECT_FALSE(dialog->IsCountingDown());
}

} // namespace
