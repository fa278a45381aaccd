#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ModalDialogAnswer.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "ui/DeviceListView.h"
#include "ui/DlgDevSet.h"
#include "ui/DlgOperation.h"
#include "ui/MainWindow.h"
#include "ui/OperationCommands.h"
#include "ui/QtPrompt.h"

namespace {

using namespace std::chrono_literals;

// A list, settings and sinks for the dialog, and a farm on 127.77.40.x.
class OperationDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language setting is process-wide, so TearDown must set Chinese back for later tests.
        SetUiLanguage(Language::English);
        m_settings.timeout = 300;
        // EXECSYSCMD is the stored system command that the SystemCommand dialog shows as its
        // default.
        m_sandbox.Write("config.ini", "[COMMON]\r\nEXECSYSCMD=uptime\r\n");
    }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    void StartFarm(int count, minersim::Fault firstServiceFault = minersim::Fault::None)
    {
        minersim::FarmConfig config;
        for (int i = 1; i <= count; ++i) {
            minersim::MinerSpec spec;
            spec.address = "127.77.40." + std::to_string(i);
            spec.model = "QR-A3";
            config.miners.push_back(spec);
        }
        // Only miners[0] takes the given fault, so count must be at least 1.
        config.miners[0].serviceFault = firstServiceFault;
        config.reportPort = 0;
        config.slowReplyMs = 800;
        config.lingerMs = 200;
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start());
        // Waits until the miners listen, so a run cannot race their start.
        ASSERT_TRUE(m_farm->WaitListening(5s));
    }

    void FillList(int rows)
    {
        for (int i = 1; i <= rows; ++i) {
            // Every row has all kColumnCount cells, empty except the IP.
            std::vector<std::string> cells(kColumnCount);
            cells[Col::IPAddr] = "127.77.40." + std::to_string(i);
            m_list.AppendRow(cells);
        }
    }

    std::unique_ptr<CDlgOperation> Dialog(OperationCode code)
    {
        // Every dialog shares the fixture's objects and gets the sandbox path as its last field.
        OperationDialogContext context{m_list, m_settings, m_ini, m_log, m_prompt, m_sandbox.Path().string()};
        return std::make_unique<CDlgOperation>(code, std::move(context));
    }

    std::vector<std::string> ShellTargets() const
    {
        std::vector<std::string> targets;
        for (const minersim::Event &event : m_farm->Events())
            if (event.command == "code 4")
                targets.push_back(event.miner);
        return targets;
    }

    testsupport::SandboxDir m_sandbox;
    IniFile m_ini{m_sandbox.File("config.ini")};
    LiveSettings m_settings;
    DeviceList m_list;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
};

// The prompt counts the selected rows when any are selected and all rows otherwise: 3 of 10 first,
// then 10 after clearing.
TEST_F(OperationDialogFixture, PromptCountsTheSelectionAndShowsTheInputsOfTheCode)
{
    FillList(10);
    for (int row : {1, 4, 8})
        m_list.SetSelected(row, true);
    auto restart = Dialog(OperationCode::Restart);
    EXPECT_EQ(restart->windowTitle(), QStringLiteral("设备操作"));
    EXPECT_EQ(restart->PromptLabel()->text(),
              QStringLiteral("3 Machine's system will be restarted,are you sure?"));
    EXPECT_TRUE(restart->StartButton()->isEnabled());
    EXPECT_EQ(restart->StartButton()->text(), QStringLiteral("START"));
    // Restart shows no voltage input but does show the status label.
    EXPECT_TRUE(restart->VoltageEdit()->isHidden());
    EXPECT_FALSE(restart->StatusLabel()->isHidden());

    m_list.ClearSelection();
    auto system = Dialog(OperationCode::SystemCommand);
    EXPECT_EQ(system->PromptLabel()->text(),
              QStringLiteral("This command will be executed  in 10 Machine's system ,are you sure?"));
    // Read from EXECSYSCMD in the sandbox ini.
    EXPECT_EQ(system->SystemCommandEdit()->text(), QStringLiteral("uptime"));
    EXPECT_FALSE(system->SystemCommandEdit()->isHidden());
    EXPECT_TRUE(system->StatusLabel()->isHidden());

    SetUiLanguage(Language::Chinese);
    auto miner = Dialog(OperationCode::MinerCommand);
    EXPECT_EQ(miner->PromptLabel()->text(), QStringLiteral("将要对10个设备执行miner命令"));
    // With nothing stored, the miner command starts with this default and an empty argument.
    EXPECT_EQ(miner->MinerCommandEdit()->text(), QStringLiteral("pgaGlobalPllset"));
    EXPECT_TRUE(miner->MinerArgumentEdit()->text().isEmpty());
    EXPECT_EQ(miner->StartButton()->text(), QStringLiteral("开始"));

    // With no rows at all, START is disabled.
    DeviceList empty;
    OperationDialogContext context{empty, m_settings, m_ini, m_log, m_prompt, ""};
    CDlgOperation none(OperationCode::Blink, std::move(context));
    EXPECT_FALSE(none.StartButton()->isEnabled());
}

// Quit during a run is refused with a question. STOP lets the miner in progress finish, so only
// the first miner runs the command, and the edited command is stored.
TEST_F(OperationDialogFixture, StopLetsTheMinerFinishAndQuitWaitsForIt)
{
    StartFarm(3, minersim::Fault::Slow);
    FillList(3);
    auto dialog = Dialog(OperationCode::SystemCommand);
    dialog->SystemCommandEdit()->setText(QStringLiteral("ls"));
    dialog->show();
    QSignalSpy finished(dialog.get(), &CDlgOperation::runFinished);

    // For the run, START becomes STOP and QUIT is disabled.
    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("STOP"));
    EXPECT_FALSE(dialog->QuitButton()->isEnabled());
    // Waits until the first miner has received the command, so STOP falls in the middle of the
    // run.
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "code 4"; }, 5s));

    dialog->reject(); // QUIT (or Esc) during the run
    // The dialog stays open, and the scripted prompt records the refusal.
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_FALSE(m_prompt.Questions().empty());
    EXPECT_EQ(m_prompt.Questions().back(), "Please quit after stopping oprating!");

    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton); // STOP
    EXPECT_FALSE(dialog->IsRunning());
    EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("START"));
    EXPECT_TRUE(dialog->QuitButton()->isEnabled());
    // runFinished comes only after the slow first miner replies, and its success line is logged.
    EXPECT_TRUE(finished.wait(5000));
    EXPECT_TRUE(dialog->StartButton()->isEnabled());
    EXPECT_TRUE(m_log.Contains("127.77.40.1:succdeded to exec cmd"));
    // The other two miners never received the command.
    EXPECT_EQ(ShellTargets(), std::vector<std::string>{"127.77.40.1"});
    // The edited command was written back as EXECSYSCMD.
    EXPECT_NE(m_sandbox.Read("config.ini").find("EXECSYSCMD=ls"), std::string::npos);

    // Once the run has stopped, reject closes the dialog.
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OperationDialogFixture, StaticIpDialogProposesAndTheWindowSendsIt)
{
    StartFarm(2);
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.77.40.250";
    options.broadcastTarget = "127.77.40.250:16672";
    CMainWindow window(std::move(options));
    std::vector<QString> boxes;
    // Every box the window shows is recorded and answered Ok.
    window.QtPrompt()->SetBoxRunner([&](QWidget *, const QString &text, const QString &, IPrompt::Buttons) {
        boxes.push_back(text);
        return IPrompt::Answer::Ok;
    });
    auto *commands = window.findChild<COperationCommands *>();
    ASSERT_NE(commands, nullptr);

    // SetStaticIp is called directly here, without going through the menu.
    commands->SetStaticIp(); // nothing selected: the message, no dialog
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("Please select one dev to set!"));

    for (const char *address : {"127.77.40.1", "127.77.40.2"}) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = address;
        cells[Col::MacAddr] = "AA:BB:CC:00:00:01";
        window.Domain().List().AppendRow(cells);
    }
    // Row 1 is selected before row 0, yet row 0's address is proposed. The first selected row in
    // list order is used.
    window.Domain().List().SetSelected(1, true);
    window.Domain().List().SetSelected(0, true);
    QStringList proposed;
    // Set up before SetStaticIp, which shows the dialog modally and returns once Apply is pressed.
    uitest::AnswerNextModal<CDlgDevSet>(&window, [&](CDlgDevSet *dialog) {
        for (int i = 0; i < 4; ++i)
            proposed << dialog->Field(i)->text();
        proposed << dialog->MacEdit()->text();
        QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
    });
    commands->SetStaticIp();
    EXPECT_EQ(proposed, (QStringList{"127.77.40.1", "255.255.0.0", "127.77.40.1", "114.114.114.114",
                                     "AA:BB:CC:00:00:01"}));
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "code 4"; }, 5s));
    // Apply sends all four values to the first miner on one setnetwork.sh command line.
    EXPECT_EQ(m_farm->View("127.77.40.1")->networkCommand,
              "/usr/local/sbin/setnetwork.sh 127.77.40.1 255.255.0.0 127.77.40.1 114.114.114.114");
    // Row 0 is still selected afterwards.
    EXPECT_TRUE(window.Domain().List().IsSelected(0));

    // The list's context menu restarts the first selected row with the fixed texts.
    QMenu *menu = window.DeviceView()->BuildContextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Open Homepage", "Restart miner", "Reboot system"}));
    menu->actions()[2]->trigger();
    EXPECT_TRUE(m_farm->WaitForEvent(
        [](const minersim::Event &e) { return e.command == "code 11" && e.miner == "127.77.40.1"; }, 5s));
    // The test deletes the menu that BuildContextMenu returned.
    delete menu;
}

} // namespace
