/*
 * Checks the pool dialog against simulated miners on 127.171.1.x: what a run sends and stores, how
 * an unreachable miner and a quit during a run are handled, and how the main window's menu opens
 * this dialog and the inspection dialog. The fixture sets English and a 300 timeout for each test
 * and restores Chinese afterwards. StartFarm starts one miner per host suffix, and AddRow adds a
 * list row with that address and a MAC. Dialog builds a dialog over the shared list, settings,
 * ini, log and prompt. RunToEnd presses START and blocks until runFinished, or fails after 10 s.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "ModalDialogAnswer.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "ui/DlgOperation.h"
#include "ui/DlgSetpool.h"
#include "ui/MainWindow.h"
#include "ui/OperationCommands.h"
#include "ui/QtPrompt.h"

namespace {

using namespace std::chrono_literals;

// The pool dialog against simulated miners on 127.171.1.x.
class PoolDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is process-wide, so TearDown must restore it.
        SetUiLanguage(Language::English);
        m_settings.timeout = 300;
        m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    void StartFarm(const std::vector<std::string> &hosts,
                   minersim::Fault serviceFault = minersim::Fault::None)
    {
        minersim::FarmConfig config;
        for (const std::string &host : hosts) {
            minersim::MinerSpec spec;
            spec.address = "127.171.1." + host;
            spec.model = "QR-A3";
            // All miners share the one given fault.
            spec.serviceFault = serviceFault;
            config.miners.push_back(spec);
        }
        config.reportPort = 0;
        config.slowReplyMs = 600;
        config.lingerMs = 200;
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start());
        ASSERT_TRUE(m_farm->WaitListening(5s));
    }

    // Unless a MAC is passed, every row gets the same one.
    void AddRow(const std::string &host, const std::string &mac = "A1B2C3D4E5F6")
    {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = "127.171.1." + host;
        cells[Col::MacAddr] = mac;
        m_list.AppendRow(cells);
    }

    std::unique_ptr<CDlgSetpool> Dialog()
    {
        return std::make_unique<CDlgSetpool>(PoolDialogContext{m_list, m_settings, m_ini, m_log, m_prompt});
    }

    // START, then wait for the summary.
    static void RunToEnd(CDlgSetpool &dialog)
    {
        // The spy is created before the click, so a quick finish is not missed.
        QSignalSpy finished(&dialog, &CDlgSetpool::runFinished);
        QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(10000));
    }

    testsupport::SandboxDir m_sandbox;
    IniFile m_ini{m_sandbox.File("config.ini")};
    LiveSettings m_settings;
    DeviceList m_list;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
};

// Slot 1 in IP mode sends the worker name with the miner's address appended, dots replaced by x.
// Disabled slots are sent as empty pools. The ini keeps each slot's state for the next dialog.
TEST_F(PoolDialogFixture, SlotOneInIpModeArrivesExactlyAndIsShownOnTheNextOpening)
{
    StartFarm({"20"});
    AddRow("20");
    {
        auto dialog = Dialog();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设置矿池"));
        // No row is selected, so all rows count, which is 1 here.
        EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("1 devices' pool  will be set up"));
        // The defaults: every slot enabled, Mac mode, example pools that lead nowhere.
        for (int n = 1; n <= 4; ++n) {
            EXPECT_TRUE(dialog->Slot(n).enabled->isChecked()) << n;
            EXPECT_TRUE(dialog->Slot(n).mac->isChecked()) << n;
            EXPECT_TRUE(dialog->Slot(n).url->text().startsWith(QStringLiteral("stratum+tcp://"))) << n;
            EXPECT_TRUE(dialog->Slot(n).url->text().contains(QStringLiteral(".invalid"))) << n;
        }
        dialog->Slot(1).url->setText(QStringLiteral("stratum+tcp://pool.example.invalid:3333"));
        dialog->Slot(1).worker->setText(QStringLiteral("w"));
        // A quote and a backslash in the password test JSON escaping from end to end.
        dialog->Slot(1).password->setText(QStringLiteral("p\"1\\"));
        dialog->Slot(1).ip->setChecked(true);
        // Slot 3's mode is set to none although the slot is disabled below, and that mode is still
        // stored.
        dialog->Slot(3).none->setChecked(true);
        for (int n = 2; n <= 4; ++n)
            dialog->Slot(n).enabled->setChecked(false);
        RunToEnd(*dialog);
        EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Success number:1，Failure number:0"));
        EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("START"));
        EXPECT_TRUE(dialog->QuitButton()->isEnabled());
        // After the run the slot inputs are enabled again.
        EXPECT_TRUE(dialog->Slot(1).url->isEnabled());
    }
    // The dialog has been destroyed by now, and the farm's view holds what the miner received.
    const std::optional<minersim::MinerView> view = m_farm->View("127.171.1.20");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->poolText, "{\"pools\":[{\"url\":\"stratum+tcp://pool.example.invalid:3333\","
                              "\"user\":\"w.127x171x1x20\",\"pass\":\"p\\\"1\\\\\"},"
                              "{\"url\":\"\",\"user\":\"\",\"pass\":\"\"},"
                              "{\"url\":\"\",\"user\":\"\",\"pass\":\"\"},"
                              "{\"url\":\"\",\"user\":\"\",\"pass\":\"\"}]}");
    ASSERT_EQ(view->parsedPools.size(), 4u);
    // The miner's parse of that text gives back the exact password.
    EXPECT_EQ(view->parsedPools[0][2], "p\"1\\");
    EXPECT_TRUE(m_log.Contains("设置设备127.171.1.20矿池成功"));

    const std::string ini = m_sandbox.Read("config.ini");
    // Modes are stored as numbers: slot 1 in IP mode gives TYPE1=0, slot 2 left in Mac mode gives
    // TYPE2=1, and slot 3 set to none gives TYPE3=2.
    for (const char *line : {"CHECK1=1", "URL1=stratum+tcp://pool.example.invalid:3333", "WORKER1=w",
                             "TYPE1=0", "CHECK2=0", "TYPE2=1", "CHECK3=0", "TYPE3=2", "CHECK4=0"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

    // A new dialog reads the stored slots back from the ini.
    auto reopened = Dialog();
    EXPECT_TRUE(reopened->Slot(1).enabled->isChecked());
    EXPECT_EQ(reopened->Slot(1).url->text(), QStringLiteral("stratum+tcp://pool.example.invalid:3333"));
    EXPECT_EQ(reopened->Slot(1).worker->text(), QStringLiteral("w"));
    EXPECT_EQ(reopened->Slot(1).password->text(), QStringLiteral("p\"1\\"));
    EXPECT_TRUE(reopened->Slot(1).ip->isChecked());
    EXPECT_FALSE(reopened->Slot(2).enabled->isChecked());
    EXPECT_TRUE(reopened->Slot(2).mac->isChecked());
    EXPECT_TRUE(reopened->Slot(3).none->isChecked());
    EXPECT_FALSE(reopened->Slot(4).enabled->isChecked());
}

// Two of three rows are selected, so only those two are tried. The one without a miner is the
// single failure, and the third row is never contacted.
TEST_F(PoolDialogFixture, OneUnreachableMinerCountsAsTheOneFailureAndQuitWaitsForTheRun)
{
    StartFarm({"1"}, minersim::Fault::Slow);
    AddRow("1");
    AddRow("2"); // nothing listens there
    AddRow("3");
    m_list.SetSelected(0, true);
    m_list.SetSelected(1, true);
    SetUiLanguage(Language::Chinese);
    auto dialog = Dialog();
    // Only the selected rows are counted, which gives 2.
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("将要对2个设备设置矿池"));
    EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("开始设置"));
    EXPECT_EQ(dialog->QuitButton()->text(), QStringLiteral("退出"));
    dialog->show();
    QSignalSpy finished(dialog.get(), &CDlgSetpool::runFinished);

    QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_EQ(dialog->StartButton()->text(), QStringLiteral("停止设置"));
    EXPECT_FALSE(dialog->QuitButton()->isEnabled());
    // Slot inputs are disabled while the run lasts.
    EXPECT_FALSE(dialog->Slot(1).worker->isEnabled());
    // Waits up to 5 s for the status to name the first miner.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->StatusLabel()->text(), QStringLiteral("对设备127.171.1.1配置矿池"),
                              5000);
    dialog->reject(); // Esc during the run
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_FALSE(m_prompt.Questions().empty());
    EXPECT_EQ(m_prompt.Questions().back(), "请先停止操作再退出");

    // The run finishes on its own, since the refused quit did not stop it.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("矿池配置成功1个，失败1个"));
    EXPECT_TRUE(m_log.Contains("127.171.1.2 connection failed please check it"));
    // Row 3 was not selected, so no farm event names 127.171.1.3.
    for (const minersim::Event &event : m_farm->Events())
        EXPECT_NE(event.miner, "127.171.1.3");
    // With the run over, reject closes the dialog.
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
}

// The pool entry must sit between two given command ids in the Operation menu. On an empty list it
// shows one box instead of the dialog, and once rows exist it opens the dialog.
TEST_F(PoolDialogFixture, MenuEntryRefusesAnEmptyListAndOpensTheDialogOtherwise)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.171.1.250";
    options.broadcastTarget = "127.171.1.250:16672";
    CMainWindow window(std::move(options));
    std::vector<std::pair<QString, QString>> boxes;
    window.QtPrompt()->SetBoxRunner(
        [&](QWidget *, const QString &text, const QString &caption, IPrompt::Buttons) {
            boxes.emplace_back(text, caption);
            return IPrompt::Answer::Ok;
        });
    // In the menu table's order: after "Set DHCP", before "Set Name"; the inspection too.
    const QList<QAction *> actions = window.Menu(CMainWindow::TopMenu::Operation)->actions();
    std::vector<int> commands;
    // Command ids come from each action's data.
    for (QAction *action : actions)
        commands.push_back(action->data().toInt());
    const auto pool = std::find(commands.begin(), commands.end(), 32781);
    ASSERT_NE(pool, commands.end());
    // Checked before the neighbour at pool - 1 is read.
    ASSERT_NE(pool, commands.begin());
    EXPECT_EQ(*(pool - 1), 32778);
    EXPECT_EQ(*(pool + 1), 32783);
    const auto inspection = std::find(commands.begin(), commands.end(), 32786);
    ASSERT_NE(inspection, commands.end());
    // The same index works in actions as in commands, since both follow menu order.
    QAction *poolAction = actions[pool - commands.begin()];

    // The inspection counts the expected miners of the all-devices table, not rows.
    window.Domain().App().positions = {PositionEntry{"", "", "a", 1}, PositionEntry{"", "", "b", 1}};
    QString inspectionPrompt;
    // Reads the prompt and quits, so trigger returns once the dialog closes.
    uitest::AnswerNextModal<CDlgOperation>(&window, [&](CDlgOperation *dialog) {
        inspectionPrompt = dialog->PromptLabel()->text();
        QTest::mouseClick(dialog->QuitButton(), Qt::LeftButton);
    });
    actions[inspection - commands.begin()]->trigger();
    EXPECT_EQ(inspectionPrompt, QStringLiteral(" 2 Machine(s) will be checked,are you sure?"));

    poolAction->trigger();
    // The list is still empty, so only the refusal box appears and no dialog opens.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("当前设备为零，请先连接设备并扫描"));
    EXPECT_EQ(boxes[0].second, QStringLiteral("提示信息"));

    // Three rows with none selected, so the dialog counts all three.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = "127.171.1." + std::to_string(100 + i);
        window.Domain().List().AppendRow(cells);
    }
    QString shown;
    uitest::AnswerNextModal<CDlgSetpool>(&window, [&](CDlgSetpool *dialog) {
        shown = dialog->StatusLabel()->text();
        QTest::mouseClick(dialog->QuitButton(), Qt::LeftButton);
    });
    poolAction->trigger();
    EXPECT_EQ(shown, QStringLiteral("3 devices' pool  will be set up"));
    // The second trigger showed no further box.
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
