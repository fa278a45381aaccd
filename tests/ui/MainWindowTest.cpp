/*
 * Drives the whole main window over a sandbox config.ini on loopback addresses: menu captions in
 * both languages, the segment list's check box, key handling, resizing, scans against a simulated
 * farm, auto scan and a read-only settings file. WindowFixture builds the window and swaps its
 * message boxes and URL opening for recorders. ScanFixture adds a farm on ports of its own, and
 * SegmentIni's LISTENPORT points the window at that farm's JSON port. TearDown destroys the window
 * and then sets the language back to Chinese, the language the Chinese captions are checked in.
 */
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/Scanner.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "ui/DeviceListView.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/QtLogSink.h"
#include "ui/QtPrompt.h"

namespace {

// A window over a sandbox config.ini, on loopback, whose boxes answer from a script.
class WindowFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_window.reset();
        SetUiLanguage(Language::Chinese);
    }

    CMainWindow &Open(const std::string &ini, int toolType = kFullToolType,
                      const std::string &broadcast = "127.77.9.250:16671")
    {
        m_sandbox.Write("config.ini", ini);
        MainWindowOptions options;
        options.app.iniPath = m_sandbox.File("config.ini");
        options.app.toolType = toolType;
        options.localAddressOverride = "127.77.9.1";
        options.broadcastTarget = broadcast;
        m_window = std::make_unique<CMainWindow>(std::move(options));
        // Every box is recorded in order and answered Ok, so no modal dialog blocks a test and
        // m_boxes shows what the user would have seen.
        m_window->QtPrompt()->SetBoxRunner(
            [this](QWidget *, const QString &text, const QString &, IPrompt::Buttons) {
                m_boxes << text;
                return IPrompt::Answer::Ok;
            });
        // URLs are recorded instead of opened.
        m_window->SetUrlOpener([this](const QUrl &url) { m_opened << url.toString(); });
        m_window->show();
        return *m_window;
    }

    // Lists each top-level menu caption followed by its items, indented by two spaces, in menu
    // order.
    QStringList MenuTexts()
    {
        QStringList texts;
        for (QAction *top : m_window->menuBar()->actions()) {
            texts << top->text();
            for (QAction *item : top->menu()->actions())
                texts << "  " + item->text();
        }
        return texts;
    }

    testsupport::SandboxDir m_sandbox;
    std::unique_ptr<CMainWindow> m_window;
    QStringList m_boxes;
    QStringList m_opened;
};

std::string SegmentIni(const std::string &range, int check = 1, const std::string &common = "")
{
    return "[COMMON]\r\nLISTENPORT=14029\r\n" + common + "[VLAN]\r\nCOUNT=1\r\nVLANRANGE0=" + range +
           "\r\nVLANREMARK0=farm\r\nVLANCHECK0=" + std::to_string(check) + "\r\n";
}

// Returns the text of the first label, or failing that the first check box, whose text starts with
// prefix, because a counter may be shown by either kind of widget; empty when none does.
QString CounterText(CMainWindow &window, const QString &prefix)
{
    for (QLabel *label : window.findChildren<QLabel *>())
        if (label->text().startsWith(prefix))
            return label->text();
    for (QCheckBox *box : window.findChildren<QCheckBox *>())
        if (box->text().startsWith(prefix))
            return box->text();
    return {};
}

TEST_F(WindowFixture, ModelFilterDependsOnToolVariantAndEndsWithAllSelected)
{
    // The full tool type offers 25 model filter entries and type 0 offers 19; each Open replaces
    // the previous window.
    for (auto [toolType, entries] : {std::pair{kFullToolType, 25}, std::pair{0, 19}}) {
        CMainWindow &window = Open("", toolType);
        EXPECT_EQ(window.ModelFilter()->count(), entries);
        EXPECT_EQ(window.ModelFilter()->currentText(), QStringLiteral("ALL"));
    }
}

TEST_F(WindowFixture, LanguageSwitchAndBackRestoresEveryChineseCaption)
{
    CMainWindow &window = Open(SegmentIni("127.77.9.1-3"));
    const QStringList chineseMenus = MenuTexts();
    EXPECT_EQ(chineseMenus,
              (QStringList{
                  "文件",           "  导出列表",     "  导入列表",     "  退出",          "设备操作",
                  "  重启程序",     "  重启系统",     "  升级固件",     "  设置固定IP",    "  设置DHCP",
                  "  配置矿池",     "  设置设备标识", "  闪烁设备",     "  巡检设备",      "  设置电压",
                  "  获取首个矿池", "  设置安全温度", "  执行系统命令", "  执行miner命令", "  恢复出厂设置",
                  "  获取日志",     "  删除设备标识", "设置",           "  全局设置",      "关于",
                  "  获取新版本",   "  关于"}));
    EXPECT_EQ(window.ScanButton()->text(), QStringLiteral("开始扫描"));

    SetUiLanguage(Language::English);
    window.ApplyLanguage();
    EXPECT_EQ(MenuTexts(), (QStringList{"File",
                                        "  Export File",
                                        "  Import File",
                                        "  Quit",
                                        "Operation",
                                        "  Restart",
                                        "  Reboot",
                                        "  Update Machine",
                                        "  Set Static IP",
                                        "  Set DHCP",
                                        "  Set Pool",
                                        "  Set Name",
                                        "  Blink Device",
                                        "  Inspection",
                                        "  Set Voltage",
                                        "  Get First Worker",
                                        "  Set Safe Temp(°C)",
                                        "  Exec System Cmd",
                                        "  Exec Miner Cmd",
                                        "  Restore Machine",
                                        "  Get Log File",
                                        "  Delete Name",
                                        "Settings",
                                        "  Global Settings",
                                        "About",
                                        "  Get new version",
                                        "  About Us"}));
    EXPECT_EQ(window.ScanButton()->text(), QStringLiteral("Scan"));
    EXPECT_EQ(window.SegmentWidget()->headerItem()->text(0), QStringLiteral("IPRange"));
    EXPECT_EQ(window.findChildren<QLabel *>().size() > 0, true);
    EXPECT_EQ(window.DeviceView()->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("IPAddr"));
    bool totalShown = false;
    for (QLabel *label : window.findChildren<QLabel *>())
        totalShown = totalShown || label->text() == QStringLiteral("Total(0)");
    EXPECT_TRUE(totalShown);
    // An evaluation writes the counters in its own English forms.
    window.ReEvaluate();
    EXPECT_EQ(CounterText(window, QStringLiteral("TotalNum")), QStringLiteral("TotalNum(0)"));
    EXPECT_EQ(CounterText(window, QStringLiteral("LowHahrate")), QStringLiteral("LowHahrate(0)"));
    window.ApplyLanguage();
    EXPECT_EQ(CounterText(window, QStringLiteral("Low hashrate")), QStringLiteral("Low hashrate(0)"));

    SetUiLanguage(Language::Chinese);
    window.ApplyLanguage();
    // Back in Chinese, every menu caption must equal the list taken before the switch.
    EXPECT_EQ(MenuTexts(), chineseMenus);
    EXPECT_EQ(window.SegmentWidget()->headerItem()->text(0), QStringLiteral("IP范围"));
    EXPECT_EQ(window.DeviceView()->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("IP地址"));
}

TEST_F(WindowFixture, AClickOnASegmentRowFlipsItsCheckOnceAndStoresIt)
{
    CMainWindow &window = Open(SegmentIni("127.77.9.1-3", 0));
    QTreeWidget *segments = window.SegmentWidget();
    QTreeWidgetItem *row = segments->topLevelItem(0);
    const auto checkInFile = [&] {
        return IniFile(window.Domain().Ini().Path()).GetInt("VLAN", "VLANCHECK0", -1);
    };
    // Points are in viewport coordinates, as visualItemRect and visualRect give them.
    const auto click = [&](QPoint at) { QTest::mouseClick(segments->viewport(), Qt::LeftButton, {}, at); };

    // On the note text: the row flips, and flips back on the next click.
    const QPoint note = segments->visualItemRect(row).topLeft() +
                        QPoint(segments->columnWidth(0) + 10, segments->visualItemRect(row).height() / 2);
    // The point lies 10 pixels into the second column at half the row's height, on the note text
    // rather than the check box.
    click(note);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_EQ(checkInFile(), 1);
    QTest::qWait(QApplication::doubleClickInterval() + 50); // two clicks, not a double click
    click(note);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_EQ(checkInFile(), 0);

    // On the box itself: one flip, not the box's and then the row's.
    QStyleOptionViewItem option;
    // The indicator's rectangle is asked of the style with an option built as a view would build
    // it, so the click lands on the box whatever the style.
    option.initFrom(segments);
    option.rect = segments->visualRect(segments->model()->index(0, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box =
        segments->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, segments);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // The row must end Checked and stored as 1; flipping twice would leave it Unchecked.
    click(box.center());
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_EQ(checkInFile(), 1);
}

TEST_F(WindowFixture, EscIsSwallowedAndOnlyTheListGrows)
{
    CMainWindow &window = Open("");
    // Esc must not close the window.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());

    const QRect scan = window.ScanButton()->geometry();
    const QRect log = window.LogPane()->geometry();
    const QRect list = window.DeviceView()->geometry();
    // The 200 by 100 pixels of growth must all go to the device list, with its top left fixed,
    // while the scan button and the log pane keep their geometry.
    window.resize(window.width() + 200, window.height() + 100);
    QTRY_COMPARE(window.DeviceView()->width(), list.width() + 200);
    EXPECT_EQ(window.DeviceView()->height(), list.height() + 100);
    EXPECT_EQ(window.DeviceView()->geometry().topLeft(), list.topLeft());
    EXPECT_EQ(window.ScanButton()->geometry(), scan);
    EXPECT_EQ(window.LogPane()->geometry(), log);
    const QWidget *client = window.centralWidget();
    // right() is x + width - 1, so width - 11 leaves a margin of 10 pixels on the right of the
    // client area.
    EXPECT_EQ(window.DeviceView()->geometry().right(), client->width() - 11);
}

TEST_F(WindowFixture, EnterAndReturnPressScanAlsoFromTheSearchText)
{
    CMainWindow &window = Open("");
    window.SearchEdit()->setFocus();
    // Return and keypad Enter in the search text, and Return in the model filter, each start a
    // scan; with no segments each one shows the add-segment box, three boxes in all.
    QTest::keyClick(window.SearchEdit(), Qt::Key_Return);
    QTest::keyClick(window.SearchEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(window.ModelFilter(), Qt::Key_Return);
    EXPECT_EQ(m_boxes, QStringList(3, QStringLiteral("请添加扫描网段")));

    // While an automatic scan holds the button disabled, Enter does nothing.
    m_boxes.clear();
    // With the button disabled, as an automatic scan leaves it, Return must show no box.
    window.ScanButton()->setEnabled(false);
    QTest::keyClick(window.SearchEdit(), Qt::Key_Return);
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(WindowFixture, ScanWithoutSegmentsAsksForOneAndReenablesTheButton)
{
    CMainWindow &window = Open("");
    QTest::mouseClick(window.ScanButton(), Qt::LeftButton);
    EXPECT_EQ(m_boxes, QStringList{QStringLiteral("请添加扫描网段")});
    EXPECT_TRUE(window.ScanButton()->isEnabled());
}

TEST_F(WindowFixture, MalformedSegmentScansNothingAndKeepsTheWindowAlive)
{
    CMainWindow &window = Open(SegmentIni("not-a-range"));
    QTest::mouseClick(window.ScanButton(), Qt::LeftButton);
    // Polls until no scan thread runs and the button is enabled again, within 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        !window.Domain().ScanController().IsThreadRunning() && window.ScanButton()->isEnabled(), 10000);
    EXPECT_EQ(window.Domain().List().RowCount(), 0);
}

class ScanFixture : public WindowFixture {
protected:
    void StartFarm(int count, double abnormalShare)
    {
        minersim::FarmConfig config;
        std::string error;
        ASSERT_TRUE(minersim::MakeFarmConfig(count, "127.77.9.11", "", abnormalShare, config, &error))
            << error;
        config.reportPort = 0;
        // Ports of their own, so a farm another suite runs on the usual ports (it may
        // listen on every loopback address) neither blocks this one nor answers for it.
        config.jsonPort = 14029;
        config.servicePort = 14350;
        config.transferPort = 12425;
        config.datagramAddress = "127.77.9.250";
        config.datagramPort = 16671;
        m_farm = std::make_unique<minersim::Farm>(config);
        ASSERT_TRUE(m_farm->Start(&error)) << error;
    }
    void TearDown() override
    {
        // The window goes before the farm it talks to.
        WindowFixture::TearDown();
        m_farm.reset();
    }
    std::unique_ptr<minersim::Farm> m_farm;
};

TEST_F(ScanFixture, ScanFillsListCountersAndColoursThenSortClickAndMenuWork)
{
    // ASSERT_NO_FATAL_FAILURE ends the test if an ASSERT inside StartFarm failed, since that
    // failure returns from StartFarm only.
    ASSERT_NO_FATAL_FAILURE(StartFarm(12, 0.25));
    CMainWindow &window = Open(SegmentIni("127.77.9.11-22"));
    QTest::mouseClick(window.ScanButton(), Qt::LeftButton);
    // The button reads Stop while the scan runs and Start afterwards; polling on both the caption
    // and 12 rows waits for the whole scan to finish.
    EXPECT_EQ(window.ScanButton()->text(), QStringLiteral("停止扫描"));
    QTRY_VERIFY_WITH_TIMEOUT(window.ScanButton()->text() == QStringLiteral("开始扫描") &&
                                 window.DeviceView()->model()->rowCount() == 12,
                             20000);
    // The Chinese counter uses full-width parentheses.
    EXPECT_EQ(CounterText(window, QStringLiteral("总数")), QStringLiteral("总数（12）"));
    EXPECT_FALSE(CounterText(window, QStringLiteral("正常")).isEmpty());
    QTRY_VERIFY(window.LogPane()->toPlainText().contains(QStringLiteral("共扫描到12个设备")));
    // With a quarter of the 12 miners abnormal, at least one cell must have a red background.
    bool anyRed = false;
    for (int row = 0; row < window.Domain().List().RowCount(); ++row)
        for (int column = 0; column < kColumnCount; ++column)
            anyRed = anyRed || window.Domain().List().GetCellStyle(row, column).background == Colours::Red;
    EXPECT_TRUE(anyRed);

    // Header click sorts by address, descending first, then ascending.
    window.SortByColumn(Col::IPAddr);
    window.SortByColumn(Col::IPAddr);
    EXPECT_EQ(window.Domain().List().GetCell(0, Col::IPAddr), "127.77.9.11");
    EXPECT_EQ(window.Domain().List().GetCell(11, Col::IPAddr), "127.77.9.22");

    // No selection, no menu; with one, "Open Homepage" opens the miner's page.
    window.Domain().List().ClearSelection();
    EXPECT_EQ(window.DeviceView()->BuildContextMenu(), nullptr);
    const QModelIndex first = window.DeviceView()->model()->index(0, 2);
    // Clicking column 2 of the first row selects it; the search text takes that row's MAC address,
    // and the farm is expected to see a "datagram 4" event.
    QTest::mouseClick(window.DeviceView()->viewport(), Qt::LeftButton, {},
                      window.DeviceView()->visualRect(first).center());
    EXPECT_EQ(window.SearchEdit()->text().toStdString(), window.Domain().List().GetCell(0, Col::MacAddr));
    EXPECT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "datagram 4"; },
                                     std::chrono::milliseconds(5000)));
    std::unique_ptr<QMenu> menu(window.DeviceView()->BuildContextMenu());
    ASSERT_NE(menu, nullptr);
    menu->actions().value(0)->trigger();
    EXPECT_EQ(m_opened, QStringList{QStringLiteral("http://127.77.9.11")});

    // "Number" reports the selection.
    window.ShowCount();
    QTRY_VERIFY(window.LogPane()->toPlainText().contains(QStringLiteral("选择1个设备")));
}

TEST_F(ScanFixture, AutoScanStartsAtOnceAndTicksDuringAScanAreSkipped)
{
    ASSERT_NO_FATAL_FAILURE(StartFarm(4, 0));
    CMainWindow &window = Open(SegmentIni("127.77.9.11-14"));
    // Without AUTOSCAN in the ini the timer is off; SetAutoScan(true) starts a scan at once,
    // disables the button, arms a ten-minute timer and stores AUTOSCAN=1.
    EXPECT_FALSE(window.AutoScanTimer().IsActive());
    window.SetAutoScan(true);
    EXPECT_TRUE(window.Domain().ScanController().IsThreadRunning());
    EXPECT_FALSE(window.ScanButton()->isEnabled());
    EXPECT_EQ(window.AutoScanTimer().Interval().count(), 10 * 60000);
    EXPECT_EQ(IniFile(window.Domain().Ini().Path()).GetInt("COMMON", "AUTOSCAN", 0), 1);
    window.OnAutoScanTick(); // skipped: a scan is running
    QTRY_VERIFY_WITH_TIMEOUT(window.ScanButton()->isEnabled(), 20000);
    EXPECT_EQ(window.Domain().List().RowCount(), 4);
    // A single scan summary shows that the tick during the scan started no second scan.
    EXPECT_EQ(window.LogPane()->toPlainText().count(QStringLiteral("共扫描到")), 1);

    window.SetAutoScan(false);
    EXPECT_FALSE(window.AutoScanTimer().IsActive());
    EXPECT_EQ(IniFile(window.Domain().Ini().Path()).GetInt("COMMON", "AUTOSCAN", 1), 0);
}

TEST_F(WindowFixture, StartUpWithAutoScanOnlyArmsTheTimer)
{
    // AUTOSCANINTVL=0 is expected to become one minute.
    CMainWindow &window = Open(SegmentIni("127.77.9.1-3", 1, "AUTOSCAN=1\r\nAUTOSCANINTVL=0\r\n"));
    EXPECT_TRUE(window.AutoScanTimer().IsActive());
    EXPECT_EQ(window.AutoScanTimer().Interval().count(), 60000); // 0 would spin
    // At start-up, auto scan only arms the timer: no scan runs until the timer fires.
    EXPECT_FALSE(window.Domain().ScanController().IsThreadRunning());
}

// The start-up seeding cannot write a read-only config.ini: the file stays as it was and
// the operation log says so, once.
TEST_F(WindowFixture, ReadOnlySettingsFileIsReportedInTheLogAndKept)
{
    // The file's bytes are compared at the end, so any rewrite of it fails the test.
    const std::string ini = "[COMMON]\r\nVER=CN\r\n";
    m_sandbox.Write("config.ini", ini);
    ::chmod(m_sandbox.File("config.ini").c_str(), 0444);
    // Open is not used because it writes config.ini itself; here the file is made read-only first
    // and the window is built by hand, with the tool type left at its default.
    MainWindowOptions options;
    options.app.iniPath = m_sandbox.File("config.ini");
    options.localAddressOverride = "127.77.9.1";
    options.broadcastTarget = "127.77.9.250:16671";
    m_window = std::make_unique<CMainWindow>(std::move(options));
    // The message names the file by its full path.
    const QString expected =
        QStringLiteral("无法保存设置到 ") + QString::fromStdString(m_sandbox.File("config.ini"));
    QTRY_VERIFY(m_window->LogPane()->toPlainText().contains(expected));
    // The message is counted, not just found, so a report made twice fails the test.
    EXPECT_EQ(m_window->LogPane()->toPlainText().count(expected), 1);
    EXPECT_EQ(m_sandbox.Read("config.ini"), ini);
}

} // namespace
