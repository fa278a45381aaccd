/*
 * Drives the naming dialog, and the main window's naming and report-port paths, in a live Qt event
 * loop. The fixture starts a report listener and a simulated farm whose two miners report to it.
 * It also opens a sender aimed at the farm's datagram address. Open builds the dialog over the
 * same target and link objects the listener holds, and replaces its box runner so every box is
 * recorded in m_boxes and answered from m_answers. Tests announce miners, wait with QTRY_* for the
 * listener thread's work to reach the dialog, then check rows, boxes, files and stored settings.
 * The last two tests build a whole CMainWindow instead.
 */
#include <gtest/gtest.h>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "ModalDialogAnswer.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/TextCodec.h"
#include "listener/ReportListener.h"
#include "minersim/Farm.h"
#include "net/DatagramSender.h"
#include "support/TestSupport.h"
#include "ui/DlgSetname.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/NamingCommand.h"
#include "ui/QtLogSink.h"
#include "ui/QtPrompt.h"

namespace {

// The naming dialog shown (not run modally) over a real report listener, with two
// simulated miners on 127.61.2.x that report to it; boxes answer from a script.
class NamingDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both calls must succeed before the farm is configured, because the farm's reportPort is
        // taken from m_listener.Port() below. StartLisServ is given 0 and the scripted prompt, and
        // must return 1.
        ASSERT_TRUE(m_listener.StartReportThread());
        ASSERT_EQ(m_listener.StartLisServ(0, m_prompt), 1);
        minersim::FarmConfig config;
        config.jsonPort = 40298;
        config.servicePort = 43508;
        config.reportAddress = "127.0.0.1";
        config.reportPort = m_listener.Port();
        // With no report delay, an announcement goes to the listener as soon as the farm sends it.
        config.reportDelayMs = 0;
        config.datagramAddress = "127.61.2.250";
        config.datagramPort = 16662; // not 6667, which a program on this machine may hold
        for (int i = 1; i <= 2; ++i) {
            minersim::MinerSpec miner;
            miner.address = "127.61.2." + std::to_string(i);
            miner.mac = "B1B2C3D4E5F" + std::to_string(i);
            miner.name = i == 2 ? "rack2-07" : "";
            config.miners.push_back(miner);
        }
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        // If Start fails, error holds the farm's reason and is printed with the failed assertion.
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_sender.Open("127.0.0.1"));
        ASSERT_TRUE(m_sender.SetTarget("127.61.2.250", 16662));
        // Seeds the section the dialog reads when it opens: type QR4D+ and a stored index of 0,
        // which the first test expects to show as 1.
        m_sandbox.Write("config.ini", "[SETNAME]\r\nDEVTYPE=QR4D+\r\nDEVINDEX=0\r\n");
    }
    void TearDown() override
    {
        // The dialog is reset before the listener stops. m_dialog is declared last, so it would be
        // destroyed first anyway, but the explicit reset places it before Stop.
        m_dialog.reset();
        m_listener.Stop();
    }

    CDlgSetname &Open()
    {
        // m_link and m_target are the same objects passed to the listener's ReportContext. That
        // shared pair is how announcements handled on the report thread reach this dialog.
        m_dialog =
            std::make_unique<CDlgSetname>(NamingDialogContext{m_link, m_target, m_sender, m_ini, m_log});
        // The CSV written on close goes into the sandbox, where the first test looks for it.
        m_dialog->SetCloseDirectory(m_sandbox.Path().string());
        // Each box is recorded as "caption: text" and answered with the next scripted answer, or
        // Ok once m_answers is empty. The buttons argument is ignored.
        m_dialog->Prompt()->SetBoxRunner(
            [this](QWidget *, const QString &text, const QString &caption, IPrompt::Buttons) {
                m_boxes << caption + ": " + text;
                if (m_answers.isEmpty())
                    return IPrompt::Answer::Ok;
                return m_answers.takeFirst();
            });
        // show, not exec, so the test keeps running while the dialog is up. The QTRY_* loops then
        // process its events.
        m_dialog->show();
        return *m_dialog;
    }

    // Must stay declared before m_ini, whose initializer reads the sandbox's config.ini path.
    testsupport::SandboxDir m_sandbox;
    IniFile m_ini{m_sandbox.File("config.ini")};
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    DeviceList m_list;
    RunCounts m_counts;
    NamingTarget m_target;
    NamingLink m_link;
    // Declared after every object it is handed, because members initialise in declaration order.
    ReportListener m_listener{ReportContext{m_log, m_list, m_counts, m_target, m_link}};
    DatagramSender m_sender;
    std::unique_ptr<minersim::Farm> m_farm;
    std::unique_ptr<CDlgSetname> m_dialog;
    QStringList m_boxes;
    QList<IPrompt::Answer> m_answers;
};

// Positions follow the index field. The first miner takes index 1 and advances the field to 2.
// Setting the field back to 1 makes the second miner repeat position 00001, which marks only its
// row.
TEST_F(NamingDialogFixture, NamesMinersOneAfterAnotherAndWarnsOfARepeatedPosition)
{
    CDlgSetname &dialog = Open();
    EXPECT_EQ(dialog.IndexEdit()->text(), QStringLiteral("1")); // 0 in the file reads as 1
    EXPECT_EQ(dialog.TypeEdit()->text(), QStringLiteral("QR4D+"));

    ASSERT_TRUE(m_farm->Announce("127.61.2.1"));
    QTRY_COMPARE(dialog.NameList()->topLevelItemCount(), 1);
    // The name is the type in lower case, then x, then the index padded to five digits: QR4D+ with
    // index 1 gives qr4d+x00001.
    EXPECT_EQ(m_farm->View("127.61.2.1")->name, "qr4d+x00001");
    EXPECT_EQ(dialog.IndexEdit()->text(), QStringLiteral("2"));
    // Each named miner produces two boxes, the confirmation and then the success report.
    EXPECT_EQ(m_boxes, (QStringList{"Set Miner Name: 设备127.61.2.1标识将会设置为qr4d+x00001",
                                    "设置标识: 127.61.2.1 设置标识成功"}));
    EXPECT_FALSE(dialog.IsRowMarked(0));

    // The operator sets the index back by hand: the next miner repeats position 00001.
    dialog.IndexEdit()->setText(QStringLiteral("1"));
    m_boxes.clear();
    ASSERT_TRUE(m_farm->Announce("127.61.2.2"));
    QTRY_COMPARE(dialog.NameList()->topLevelItemCount(), 2);
    EXPECT_EQ(m_farm->View("127.61.2.2")->name, "qr4d+x00001");
    EXPECT_TRUE(dialog.IsRowMarked(1));
    EXPECT_FALSE(dialog.IsRowMarked(0));
    // The confirmation and success boxes come first, so the repeated-position warning is at index
    // 2.
    ASSERT_EQ(m_boxes.size(), 3);
    EXPECT_EQ(m_boxes[2], QStringLiteral("FarmPilot: 当前设备和上次配置设备位置号相同，请确认"));
    QTreeWidgetItem *row = dialog.NameList()->topLevelItem(1);
    // Columns are sequence number, IP, MAC and name. The sequence number counts rows, so it reads
    // 2 even though the position repeats 1.
    EXPECT_EQ(row->text(0), QStringLiteral("2"));
    EXPECT_EQ(row->text(1), QStringLiteral("127.61.2.2"));
    EXPECT_EQ(row->text(2), QStringLiteral("B1B2C3D4E5F2"));
    EXPECT_EQ(row->text(3), QStringLiteral("qr4d+x00001"));
    // The success line also reaches the log sink, ending in CRLF.
    QTRY_VERIFY(m_log.Contains("127.61.2.2 设置标识成功\r\n"));

    // Closing writes the time-stamped CSV and stores the fields.
    dialog.IndexEdit()->setText(QStringLiteral("17"));
    // Quit detaches the link, writes the CSV into the close directory and stores the type and
    // index (17) in the ini.
    dialog.QuitButton()->click();
    EXPECT_FALSE(m_link.IsAttached());
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(m_sandbox.Path())) {
        // Only names beginning with NameSet are counted, so config.ini and other sandbox files are
        // ignored.
        if (entry.path().filename().string().rfind("NameSet", 0) == 0)
            files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    // Only the length is compared, because the file name carries the time of closing.
    EXPECT_EQ(files[0].filename().string().size(), std::string("NameSet20260101_000000.csv").size());
    // The file is written in GBK, and GbkToUtf8 converts it for the comparison. Both rows appear,
    // including the repeated name.
    EXPECT_EQ(GbkToUtf8(m_sandbox.Read(files[0].filename().string())),
              "序号,IP地址,Mac地址,设备标识\n"
              "1,127.61.2.1,B1B2C3D4E5F1,qr4d+x00001\n"
              "2,127.61.2.2,B1B2C3D4E5F2,qr4d+x00001\n");
    const NameSettings stored = ReadNameSettings(m_ini);
    EXPECT_EQ(stored.devType, "QR4D+");
    EXPECT_EQ(stored.devIndex, 17);

    // With the dialog closed, an announcement is not handed anywhere.
    m_boxes.clear();
    // The farm still reports, but with the link detached no box appears within the 100 ms wait.
    ASSERT_TRUE(m_farm->Announce("127.61.2.1"));
    QTest::qWait(100);
    EXPECT_TRUE(m_boxes.isEmpty());
}

// Cancel on the confirmation box names nothing and adds no row. Export writes only what the list
// holds, and an empty path from the chooser writes nothing.
TEST_F(NamingDialogFixture, CancelSendsNothingAndExportWritesTheChosenFile)
{
    CDlgSetname &dialog = Open();
    // A negative index still proposes position 00001 below, and the field is later expected to
    // read 1.
    dialog.IndexEdit()->setText(QStringLiteral("-4"));
    m_answers << IPrompt::Answer::Cancel;
    // Clears earlier farm events so the loop below sees only what followed this announcement.
    m_farm->ClearEvents();
    ASSERT_TRUE(m_farm->Announce("127.61.2.1"));
    QTRY_COMPARE(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0], QStringLiteral("Set Miner Name: 设备127.61.2.1标识将会设置为qr4d+x00001"));
    QTRY_COMPARE(dialog.IndexEdit()->text(), QStringLiteral("1"));
    // Gives any late datagram time to arrive before the events are checked.
    QTest::qWait(100);
    for (const minersim::Event &event : m_farm->Events())
        EXPECT_NE(event.command, "datagram 5");
    // No MAC was stored in the shared target either.
    EXPECT_TRUE(m_target.Get().mac.empty());
    EXPECT_EQ(dialog.NameList()->topLevelItemCount(), 0);

    const std::string exported = m_sandbox.File("chosen.csv");
    // The chooser replaces the save-file dialog and returns the sandbox path.
    dialog.SetSaveFileChooser([&](QWidget *) { return QString::fromStdString(exported); });
    dialog.ExportButton()->click();
    // Only the header line is written, since the cancelled miner added no row.
    EXPECT_EQ(GbkToUtf8(m_sandbox.Read("chosen.csv")), "序号,IP地址,Mac地址,设备标识\n");
    dialog.SetSaveFileChooser([](QWidget *) { return QString(); });
    // This row exists only in the dialog. Because the chooser now returns an empty path, the row
    // must not reach the file.
    dialog.AddNamedDevice({"rack 1", "AA", "qr4d+x00009"});
    dialog.ExportButton()->click(); // cancelled: the file stays as it was
    EXPECT_EQ(GbkToUtf8(m_sandbox.Read("chosen.csv")), "序号,IP地址,Mac地址,设备标识\n");
}

// Closing the dialog from inside the box runner must detach the link and release the report thread
// that waits on the box.
TEST_F(NamingDialogFixture, ClosingWhileTheReportThreadWaitsReleasesIt)
{
    CDlgSetname &dialog = Open();
    // The confirmation box is up (the report thread waits for it) when the dialog closes.
    bool closedInside = false;
    dialog.Prompt()->SetBoxRunner([&](QWidget *, const QString &, const QString &, IPrompt::Buttons) {
        dialog.reject();
        closedInside = true;
        return IPrompt::Answer::Cancel;
    });
    ASSERT_TRUE(m_farm->Announce("127.61.2.1"));
    QTRY_VERIFY(closedInside);
    EXPECT_FALSE(m_link.IsAttached());
    // The report thread is free again: the next report is handled.
    m_list.AppendRow({"1", "127.61.2.2", "", "", "", "B1B2C3D4E5F2", ""});
    ASSERT_TRUE(m_farm->ReportName("127.61.2.2"));
    // rack2-07 is the second miner's preset name from SetUp.
    QTRY_COMPARE(m_list.GetCell(0, Col::MachineName), std::string("rack2-07"));
}

// Triggering the menu entry opens the dialog with the stored index. The window's naming link is
// attached only while the dialog is open.
TEST(NamingMenuTest, SetNameOpensTheDialogOverTheWindowsListener)
{
    testsupport::SandboxDir sandbox;
    // Stored index 41, which the dialog is expected to show unchanged.
    sandbox.Write("config.ini", "[SETNAME]\r\nDEVTYPE=T9\r\nDEVINDEX=41\r\n");
    MainWindowOptions options;
    options.app.iniPath = sandbox.File("config.ini");
    options.localAddressOverride = "127.61.3.1";
    options.broadcastTarget = "127.61.3.250:16663";
    // reportPort is 0, and the port actually in use is read back below through Listener().Port().
    options.reportPort = 0;
    CMainWindow window(std::move(options));
    window.show();
    ASSERT_TRUE(window.Listener().IsListening());

    QAction *setName = nullptr;
    // Searches every top-level menu for the entry by its text.
    for (QAction *top : window.menuBar()->actions()) {
        for (QAction *item : top->menu()->actions()) {
            if (item->text() == QStringLiteral("设置设备标识"))
                setName = item;
        }
    }
    ASSERT_NE(setName, nullptr);
    QString index;
    bool attached = false;
    // The hook runs as the dialog is created. The zero-delay timer fires once the dialog's event
    // loop runs, records the index and link state, then rejects, so trigger returns.
    window.NamingCommand()->SetDialogHook([&](CDlgSetname &dialog) {
        dialog.SetCloseDirectory(sandbox.Path().string());
        QTimer::singleShot(0, &dialog, [&] {
            index = dialog.IndexEdit()->text();
            attached = window.NamingDialogLink().IsAttached();
            dialog.reject();
        });
    });
    setName->trigger();
    EXPECT_EQ(index, QStringLiteral("41"));
    EXPECT_TRUE(attached);
    EXPECT_FALSE(window.NamingDialogLink().IsAttached());

    // A pool report sent to the window's port reaches its log pane and the update counts.
    DatagramSender sender;
    ASSERT_TRUE(sender.Open("127.0.0.1"));
    ASSERT_TRUE(sender.SetTarget("127.0.0.1", window.Listener().Port()));
    // A hand-built 256-byte report made of the header bytes plus two set bytes. The test expects
    // it to produce the log line checked below and raise the success count to 1.
    DeviceDatagram report;
    report.bytes.assign(256, 0);
    const uint8_t head[] = {0x41, 0x5A, 0x5A, 0xF0, 6, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), report.bytes.begin());
    report.bytes[46] = 7;
    report.bytes[48] = 1;
    ASSERT_GT(sender.Send(report), 0);
    QTRY_VERIFY(window.LogPane()->toPlainText().contains(QStringLiteral("矿池配置成功")));
    EXPECT_EQ(window.Domain().UpdateCounts().success.load(), 1);
}

// A second socket holds the report port, so the window's bind fails. The failure box must appear
// exactly once.
TEST(ReportPortTest, APortInUseIsShownOnceAtStartUpAndTheWindowStillWorks)
{
    // Binding to port 0 on any address lets the system choose a free port, which getsockname then
    // reads back.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&local), &length), 0);

    testsupport::SandboxDir sandbox;
    MainWindowOptions options;
    options.app.iniPath = sandbox.File("config.ini");
    options.localAddressOverride = "127.61.4.1";
    options.broadcastTarget = "127.61.4.250:16664";
    // ntohs converts the port from network byte order.
    options.reportPort = ntohs(local.sin_port);
    // The box comes up while the window initialises, before any runner can be set.
    QStringList boxes;
    QObject context;
    // The watcher's timer starts before the window exists. It can fire while the box runs its own
    // event loop inside construction.
    uitest::AnswerNextModal<QMessageBox>(&context, [&](QMessageBox *box) {
        boxes << box->windowTitle() + "|" + box->text();
        box->accept();
    });
    CMainWindow window(std::move(options));
    window.show();
    // The box has an empty title.
    EXPECT_EQ(boxes, QStringList{"|监听端口绑定失败，请确认其他tovanix工具已关闭！"});
    EXPECT_FALSE(window.Listener().IsListening());
    // Waits to confirm that no second box follows.
    QTest::qWait(50);
    EXPECT_EQ(boxes.size(), 1);
    // Closed only at the end, so the port stays taken for the whole test.
    close(holder);
}

} // namespace
