/*
 * Drives the update dialog against a simulated farm of two miners whose addresses also fill a
 * two-row device list. The fixture writes a firmware package whose name carries the code from
 * MakeNameCode, and Context hands the dialog references to the fixture's list, settings, ini, log,
 * prompt and counters. One test picks the package, answers the all-devices question and runs the
 * update to the end, checking that the dialog refuses to close meanwhile. The other shows that a
 * package under its plain name is refused before any miner is contacted, and that the main window
 * with an empty list shows a box instead.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ModalDialogAnswer.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "ui/DlgUpdate.h"
#include "ui/MainWindow.h"
#include "ui/QtPrompt.h"
#include "ui/UpdateCommand.h"
#include "update/PackageCheck.h"

namespace {

using namespace std::chrono_literals;

// The update dialog against simulated miners on 127.163.1.x.
class UpdateDialogFixture : public ::testing::Test {
protected:
    // English is set first, so the label and prompt texts compared below are the English ones.
    void SetUp() override
    {
        SetUiLanguage(Language::English);
        m_settings.timeout = 300;
        m_sandbox.Write("config.ini", "[COMMON]\r\nUPDATETIMEOUT=5\r\n");
        minersim::FarmConfig config;
        for (int i = 1; i <= 2; ++i) {
            minersim::MinerSpec spec;
            spec.address = "127.163.1." + std::to_string(i);
            spec.model = "QR-A3";
            config.miners.push_back(spec);
            // Each row is sized to kColumnCount, so indexing it by Col values stays in range.
            std::vector<std::string> cells(kColumnCount);
            cells[Col::IPAddr] = spec.address;
            cells[Col::MacAddr] = "AA:BB:CC:00:00:0" + std::to_string(i);
            m_list.AppendRow(cells);
        }
        config.reportPort = 0;
        config.lingerMs = 200;
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start());
        ASSERT_TRUE(m_farm->WaitListening(5s));
        // For the plain name "fw_1.2.tar.gz" the file becomes "fw_1.2-" + code + ".tar.gz"; the
        // second test shows that the plain name alone fails the file name check.
        const std::string name = "fw_1.2-" + MakeNameCode("fw_1.2.tar.gz") + ".tar.gz";
        m_sandbox.Write(name, "minersim-firmware 1.2\n" + std::string(100000, 'x'));
        m_package = m_sandbox.File(name);
    }
    // The language goes back to Chinese, which other fixtures of the suite also set on their own.
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    // The context holds references to fixture members, so no dialog may outlive the fixture.
    UpdateDialogContext Context() { return {m_list, m_settings, m_ini, m_log, m_prompt, m_counts}; }

    testsupport::SandboxDir m_sandbox;
    IniFile m_ini{m_sandbox.File("config.ini")};
    LiveSettings m_settings;
    DeviceList m_list;
    RunCounts m_counts;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
    std::string m_package;
};

// Two rows with none selected mean the count label covers the whole list and the start asks about
// all devices.
TEST_F(UpdateDialogFixture, RunsOverAllMinersAndCannotCloseWhileRunning)
{
    CDlgUpdate dialog(Context());
    EXPECT_EQ(dialog.CountLabel()->text(), QStringLiteral("2 devices will be updated"));
    EXPECT_FALSE(dialog.StartButton()->isEnabled()); // no package chosen yet
    dialog.UsePackage(QString::fromStdString(m_package));
    EXPECT_EQ(ReadUpdateFile(m_ini), m_package);
    EXPECT_TRUE(dialog.StartButton()->isEnabled());

    // No row selected: "No" to the all-devices question starts nothing.
    m_prompt.QueueAnswer(IPrompt::Answer::No);
    // The prompt answers "No" to the all-devices question, so the click returns without starting.
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.IsRunning());

    m_prompt.QueueAnswer(IPrompt::Answer::Yes);
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.StartButton()->text(), QStringLiteral("STOP UPDATA"));
    EXPECT_FALSE(dialog.MayClose());
    // A reject while running does not close the dialog; it asks the prompt with the wait message
    // instead.
    dialog.reject();
    EXPECT_EQ(m_prompt.Questions().back(), "The exit update process has not ended, please wait");

    // Waits up to 20 s for both simulated miners to finish; MayClose turns true again only then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.MayClose(); }, 20000));
    EXPECT_EQ(m_counts.success.load(), 2);
    EXPECT_EQ(dialog.StartButton()->text(), QStringLiteral("UPDATE"));
    // After the run, the current label names the last miner of the list together with its
    // position, 2.
    EXPECT_EQ(dialog.CurrentLabel()->text(), QStringLiteral("127.163.1.2(2) will be updated"));
    EXPECT_TRUE(m_log.Contains("2 Devices Success and 0 Failure!\r\n"));
}

// Here one row is selected, so the count label reads 1.
TEST_F(UpdateDialogFixture, RenamedPackageIsRefusedAndAnEmptyListOpensNothing)
{
    m_sandbox.Write("fw_1.2.tar.gz", "x");
    m_list.SetSelected(0, true);
    {
        CDlgUpdate dialog(Context());
        EXPECT_EQ(dialog.CountLabel()->text(), QStringLiteral("1 devices will be updated"));
        dialog.UsePackage(QString::fromStdString(m_sandbox.File("fw_1.2.tar.gz")));
        QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.IsRunning());
        EXPECT_EQ(
            m_prompt.Questions().back(),
            "The file name verification failed. Please download the correct file from the official website");
    }
    // The farm records no events, so the refused package reached no miner.
    EXPECT_TRUE(m_farm->Events().empty());

    testsupport::SandboxDir dir;
    dir.Write("config.ini", "");
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.163.1.250";
    options.broadcastTarget = "127.163.1.250:16673";
    CMainWindow window(std::move(options));
    std::vector<QString> boxes;
    // The box runner stands in for the real message box and records each text, answering Ok.
    window.QtPrompt()->SetBoxRunner([&](QWidget *, const QString &text, const QString &, IPrompt::Buttons) {
        boxes.push_back(text);
        return IPrompt::Answer::Ok;
    });
    auto *command = window.findChild<CUpdateCommand *>();
    ASSERT_NE(command, nullptr);
    command->OpenUpdateDialog();
    ASSERT_EQ(boxes.size(), 1u);
    // The box text is Chinese although the fixture set English.
    EXPECT_EQ(boxes[0], QStringLiteral("当前设备为零，请先连接设备并扫描"));
}

} // namespace
