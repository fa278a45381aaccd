/*
 * Drives the global settings dialog by finding its child widgets by object name or caption. It
 * checks how the dialog fills its fields, which entries it refuses, what OK and Cancel change in
 * the INI file and the live settings, and how the language box re-captions it. Fixture tests build
 * the dialog from a context of the sandboxed INI file, live settings, app settings and a scripted
 * prompt. The later tests go through EditGlobalSettings and the main window's menu, answering the
 * modal dialog from inside it with AnswerNextModal. The UI language is shared state set by a free
 * function, so each test that changes it puts Chinese back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "ModalDialogAnswer.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"
#include "ui/DlgSetting.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    // Both ends reset to Chinese so captions compared as literal strings match whatever language
    // an earlier test left behind.
    void SetUp() override { SetUiLanguage(Language::Chinese); }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    // The dialog's writes show up in m_ini and m_live afterwards, which the tests read, so the
    // context passes these members rather than copies.
    SettingsDialogContext Context() { return {m_ini, m_live, m_app, m_prompt}; }

    // A missing edit fails the test with its key in the message and is still returned as null to
    // the caller.
    static QLineEdit *Field(QWidget &dialog, const char *key)
    {
        auto *edit = dialog.findChild<QLineEdit *>(QString::fromLatin1(key));
        EXPECT_NE(edit, nullptr) << key;
        return edit;
    }
    // A floor's label is named after the floor's key with "_LABEL" appended; unlike Field, a
    // missing one is returned as null without a failure.
    static QLabel *FloorLabel(QWidget &dialog, int floor)
    {
        return dialog.findChild<QLabel *>(QString::fromLatin1(GetFloorInfo(floor).key) + "_LABEL");
    }
    // The button is found by object name, such as "OK" or "Cancel"; click emits its signals before
    // returning, so the dialog has reacted by the time the next line runs.
    static void Click(QWidget &dialog, const char *button)
    {
        dialog.findChild<QPushButton *>(button)->click();
    }
    // Returns an empty string when the common section has no VER entry; kVerBuffer is passed as
    // the size limit.
    std::string Ver() const { return m_ini.GetString(IniKey::kCommon, IniKey::kVer, "", kVerBuffer); }

    // Declared before m_ini because members are initialised in declaration order, and m_ini takes
    // its path from this directory.
    testsupport::SandboxDir m_dir;
    IniFile m_ini{m_dir.File("config.ini")};
    LiveSettings m_live;
    AppSettings m_app;
    testsupport::ScriptedPrompt m_prompt;
};

// Real fields show one decimal, so 6.25 becomes "6.2"; integer fields show no decimals. The second
// constructor argument is true here and the debug box opens checked.
TEST_F(SettingsDialogTest, OpeningFillsTheFieldsInTheirFormats)
{
    // Only the update timeout is put in the file; aging time and auto update come in through the
    // live settings.
    m_ini.WriteInt(IniKey::kCommon, IniKey::kUpdateTimeout, 45);
    m_live.agingTime = 6.25f;
    m_live.autoUpdate = 1;
    CDlgSetting dialog(Context(), true);
    EXPECT_EQ(Field(dialog, "HASHRATEVT23")->text(), "30000.0");
    EXPECT_EQ(Field(dialog, "HASHRATE7333")->text(), "18.0");
    EXPECT_EQ(Field(dialog, "AGINGTIME")->text(), "6.2");
    EXPECT_EQ(Field(dialog, "AUTOSCANINTVL")->text(), "10");
    EXPECT_EQ(Field(dialog, "LISTENPORT")->text(), "4029");
    EXPECT_EQ(Field(dialog, "UPDATETIMEOUT")->text(), "45");
    EXPECT_EQ(Field(dialog, "SWITCHFILE")->text(), "switch.txt");
    EXPECT_TRUE(dialog.findChild<QCheckBox *>("SHOWDEBUG")->isChecked());
    EXPECT_TRUE(dialog.findChild<QCheckBox *>("AUTOUPDATE")->isChecked());
    EXPECT_FALSE(dialog.findChild<QCheckBox *>("AUTOSCAN")->isChecked());
    EXPECT_FALSE(dialog.findChild<QCheckBox *>("VER")->isChecked());
    EXPECT_EQ(dialog.windowTitle(), "全局设置");
    EXPECT_EQ(FloorLabel(dialog, Floor::QR4DPP)->text(), "QRJ1算力下限");
    // The file choosers exist but are never shown.
    EXPECT_TRUE(Field(dialog, "SWITCHFILE")->isHidden());
    EXPECT_TRUE(Field(dialog, "ALLDEVS")->isHidden());
}

TEST_F(SettingsDialogTest, FullVariantRowsShowOnlyForTheFullTool)
{
    // Runs the same checks for the full tool type and for one other type; each pass builds a fresh
    // dialog.
    for (int toolType : {kFullToolType, 518001}) {
        m_app.toolType = toolType;
        CDlgSetting dialog(Context(), false);
        int hidden = 0;
        for (int i = 0; i < kFloorCount; ++i) {
            // A row's field and label must be hidden together, and only a row flagged full-variant
            // only may be hidden.
            bool rowHidden = Field(dialog, GetFloorInfo(i).key)->isHidden();
            EXPECT_EQ(rowHidden, FloorLabel(dialog, i)->isHidden()) << GetFloorInfo(i).key;
            EXPECT_TRUE(!rowHidden || GetFloorInfo(i).fullVariantOnly) << GetFloorInfo(i).key;
            hidden += rowHidden ? 1 : 0;
        }
        // With the full tool no row is hidden; with the other type exactly five are.
        EXPECT_EQ(hidden, toolType == kFullToolType ? 0 : 5) << toolType;
    }
}

TEST_F(SettingsDialogTest, AutoScanIntervalBelowFiveIsRefused)
{
    struct Case {
        const char *text;
        bool accepted;
        int stored;
    };
    // A refused case keeps the previous value of 10. "5.9" is stored as 5, so the interval is
    // truncated to a whole number. That truncation is also why "4.9e1" is refused.
    const Case cases[] = {
        {"4.9", false, 10}, {"5", true, 5},  {"5.9", true, 5},     {"60", true, 60},
        {"abc", false, 10}, {"", false, 10}, {"4.9e1", false, 10}, // 49 as a real, 4 as an integer
    };
    for (const Case &c : cases) {
        m_live.autoScanInterval = 10;
        // A fresh prompt for each case, so Questions holds only the messages of that case.
        testsupport::ScriptedPrompt prompt;
        CDlgSetting dialog({m_ini, m_live, m_app, prompt}, false);
        // Shown so that isVisible can tell whether OK closed the dialog or kept it open after a
        // refusal.
        dialog.show();
        Field(dialog, "AUTOSCANINTVL")->setText(c.text);
        Click(dialog, "OK");
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.text;
        EXPECT_EQ(dialog.isVisible(), !c.accepted) << c.text;
        EXPECT_EQ(m_live.autoScanInterval, c.stored) << c.text;
        std::vector<std::string> expected;
        // A refusal asks exactly one question with the minimum-interval message; an accepted case
        // asks nothing.
        if (!c.accepted)
            expected.push_back("自动扫描时间需大于或等于5分钟");
        EXPECT_EQ(prompt.Questions(), expected) << c.text;
    }
}

TEST_F(SettingsDialogTest, UpdateWaitIsRaisedToTwentySeconds)
{
    // Anything below 20, negatives included, is stored as 20; 20 and above are stored as typed.
    for (auto [typed, stored] : {std::pair{"5", 20}, {"20", 20}, {"-3", 20}, {"45", 45}}) {
        CDlgSetting dialog(Context(), false);
        Field(dialog, "UPDATETIMEOUT")->setText(typed);
        Click(dialog, "OK");
        EXPECT_EQ(ReadUpdateTimeout(m_ini), stored) << typed;
    }
}

TEST_F(SettingsDialogTest, CancelAfterRefusedIntervalKeepsTypedFloorsButNotTheFile)
{
    CDlgSetting dialog(Context(), false);
    dialog.show();
    // Captured after opening, because opening the dialog may already write to the file (see the
    // VER test below).
    const std::string fileAfterOpening = m_dir.Read("config.ini");

    Field(dialog, "HASHRATEVT23")->setText("123.4");
    Field(dialog, "HASHRATEQRJ3MINI")->setText("77");
    Field(dialog, "AGINGTIME")->setText("7.5");
    Field(dialog, "TIMEOUT")->setText("900");
    Field(dialog, "AUTOSCANINTVL")->setText("4");
    // The interval of 4 is refused, so OK leaves the dialog open. The fields checked before the
    // interval have already been copied into m_live by then.
    Click(dialog, "OK");
    ASSERT_TRUE(dialog.isVisible());
    Click(dialog, "Cancel");

    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FLOAT_EQ(m_live.floors[Floor::VT23], 123.4f);
    EXPECT_FLOAT_EQ(m_live.floors[Floor::QRJ3MINI], 77.0f);
    EXPECT_FLOAT_EQ(m_live.agingTime, 7.5f);
    EXPECT_EQ(m_live.timeout, 100); // fields after the interval are not taken
    // Neither the refused OK nor the Cancel writes anything to the file.
    EXPECT_EQ(m_dir.Read("config.ini"), fileAfterOpening);
}

TEST_F(SettingsDialogTest, OpeningAndCancellingInChineseWritesVerCn)
{
    // A value that is neither language code shows that the dialog overwrites VER rather than
    // keeping it.
    m_ini.WriteString(IniKey::kCommon, IniKey::kVer, "XX");
    CDlgSetting dialog(Context(), false);
    Click(dialog, "Cancel");
    EXPECT_EQ(Ver(), "CN");
}

TEST_F(SettingsDialogTest, LanguageBoxActsAtOnceAndBackRecaptionsEveryRowInChinese)
{
    CDlgSetting dialog(Context(), false);
    dialog.show();
    int recaptions = 0;
    // Counts LanguageChanged signals. The dialog is the connection's context, so the lambda is
    // disconnected when the dialog goes.
    QObject::connect(&dialog, &CDlgSetting::LanguageChanged, &dialog, [&] { ++recaptions; });
    auto *box = dialog.findChild<QCheckBox *>("VER");

    // Each click switches the UI language at once, writes VER, emits one LanguageChanged and
    // re-captions the dialog, all without OK.
    box->click();
    EXPECT_TRUE(IsEnglish());
    EXPECT_EQ(Ver(), "EN");
    EXPECT_EQ(recaptions, 1);
    EXPECT_EQ(dialog.windowTitle(), "Global Setting");
    EXPECT_EQ(FloorLabel(dialog, Floor::QRAJMAX)->text(), "AJMaxLowestH");
    EXPECT_EQ(dialog.findChild<QPushButton *>("Cancel")->text(), "Cancel");

    box->click();
    EXPECT_FALSE(IsEnglish());
    EXPECT_EQ(Ver(), "CN");
    EXPECT_EQ(recaptions, 2);
    EXPECT_EQ(dialog.windowTitle(), "全局设置");
    // Every floor label, not only the one checked in English, must return to its Chinese caption.
    for (int i = 0; i < kFloorCount; ++i)
        EXPECT_EQ(FloorLabel(dialog, i)->text().toStdString(), GetFloorInfo(i).chinese)
            << GetFloorInfo(i).key;
    EXPECT_EQ(dialog.findChild<QPushButton *>("OK")->text(), "确定");

    // Cancel keeps the language that the box chose.
    box->click();
    Click(dialog, "Cancel");
    EXPECT_TRUE(IsEnglish());
    EXPECT_EQ(Ver(), "EN");
}

TEST_F(SettingsDialogTest, OkAppliesTheSettingsThroughTheWindowHooks)
{
    std::vector<std::string> calls;
    GlobalSettingsHooks hooks;
    // Reporting the pane as hidden makes the dialog open with the debug box unchecked, so checking
    // it below is a change that OK must apply.
    hooks.isDebugPaneVisible = [] { return false; };
    hooks.setDebugPaneVisible = [&](bool on) { calls.push_back(on ? "debug on" : "debug off"); };
    // Records VT23 as it stands when the hook runs, proving that the new floor is already in
    // m_live before the list is evaluated.
    hooks.evaluateDeviceList = [&] {
        calls.push_back("evaluate " + std::to_string(m_live.floors[Floor::VT23]));
    };
    hooks.switchAutoScan = [&](bool on) { calls.push_back(on ? "autoscan on" : "autoscan off"); };
    hooks.applyLanguage = [&] { calls.push_back("language"); };

    QWidget owner;
    // Answers the next CDlgSetting shown modally under owner: the callback edits the shown dialog
    // and clicks OK, which ends the modal run inside EditGlobalSettings.
    uitest::AnswerNextModal<CDlgSetting>(&owner, [](CDlgSetting *dialog) {
        EXPECT_FALSE(dialog->ShowDebug()); // from the pane's visibility
        Field(*dialog, "HASHRATEVT23")->setText("31000");
        Field(*dialog, "AGINGTIME")->setText("2.26");
        Field(*dialog, "AUTOSCANINTVL")->setText("15");
        Field(*dialog, "TIMEOUT")->setText("250");
        Field(*dialog, "LISTENPORT")->setText("4028");
        Field(*dialog, "MAILS")->setText("ops@example.org;");
        dialog->findChild<QCheckBox *>("SHOWDEBUG")->setChecked(true);
        dialog->findChild<QCheckBox *>("AUTOSCAN")->setChecked(true);
        dialog->findChild<QCheckBox *>("VER")->click();
        Click(*dialog, "OK");
    });
    ASSERT_TRUE(EditGlobalSettings(&owner, Context(), hooks));

    // The hooks run in this order: language first, then the debug pane, the device list and
    // auto-scan. The evaluated VT23 is printed by std::to_string with six decimals.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"language", "debug on", "evaluate 31000.000000", "autoscan on"}));
    IniDocument file = m_ini.Read();
    EXPECT_EQ(file.Find("COMMON", "SHOWDEBUG"), "1");
    // Hash-rate floors are written with six decimals, while aging time keeps one, so 2.26 is
    // written as "2.3".
    EXPECT_EQ(file.Find("COMMON", "HASHRATEVT23"), "31000.000000");
    EXPECT_EQ(file.Find("COMMON", "AGINGTIME"), "2.3");
    EXPECT_EQ(file.Find("COMMON", "AUTOSCANINTVL"), "15");
    EXPECT_EQ(file.Find("COMMON", "AUTOSCAN"), "1");
    EXPECT_EQ(file.Find("COMMON", "TIMEOUT"), "250");
    EXPECT_EQ(file.Find("COMMON", "LISTENPORT"), "4028");
    EXPECT_EQ(file.Find("COMMON", "MAILS"), "ops@example.org;");
    EXPECT_EQ(file.Find("COMMON", "VER"), "EN");
    EXPECT_EQ(m_live.timeout, 250);
    EXPECT_EQ(m_live.showDebug, 1);
}

TEST_F(SettingsDialogTest, CancelAppliesNothing)
{
    bool applied = false;
    GlobalSettingsHooks hooks;
    hooks.evaluateDeviceList = [&] { applied = true; };
    QWidget owner;
    // The callback edits a field and then cancels, so the typed timeout must go nowhere.
    uitest::AnswerNextModal<CDlgSetting>(&owner, [](CDlgSetting *dialog) {
        Field(*dialog, "TIMEOUT")->setText("250");
        Click(*dialog, "Cancel");
    });
    EXPECT_FALSE(EditGlobalSettings(&owner, Context(), hooks));
    EXPECT_FALSE(applied);
    EXPECT_EQ(m_live.timeout, 100);
    // nullopt means the key was never written, which is stricter than checking for a default
    // value.
    EXPECT_EQ(m_ini.Read().Find("COMMON", "TIMEOUT"), std::nullopt);
}

} // namespace

namespace {

// The "Global Settings" command of the main window, from the menu to the applied settings.
TEST(SettingsFromMainWindow, MenuCommandAppliesDebugPaneLanguageAndFile)
{
    // Exercises the full path from the main window: menu command, modal dialog, hooks, then the
    // INI file. Loopback addresses keep the window's network use on this machine.
    SetUiLanguage(Language::Chinese);
    testsupport::SandboxDir dir;
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.77.19.1";
    options.broadcastTarget = "127.77.19.250:16672";
    CMainWindow window(std::move(options));
    window.show();
    ASSERT_TRUE(window.DebugPane()->isHidden());

    QAction *command = nullptr;
    // Keeps the last action whose caption is the Chinese command name, or null if none matches.
    for (QAction *action : window.Menu(CMainWindow::TopMenu::Settings)->actions())
        command = action->text() == "全局设置" ? action : command;
    ASSERT_NE(command, nullptr);
    uitest::AnswerNextModal<CDlgSetting>(&window, [](CDlgSetting *dialog) {
        dialog->findChild<QCheckBox *>("SHOWDEBUG")->setChecked(true);
        dialog->findChild<QCheckBox *>("VER")->click();
        dialog->findChild<QLineEdit *>("AUTOSCANINTVL")->setText("5");
        dialog->findChild<QPushButton *>("OK")->click();
    });
    // trigger runs the command to its end, so the modal dialog has been answered and closed before
    // the checks below.
    command->trigger();

    EXPECT_FALSE(window.DebugPane()->isHidden());
    // The language change reaches widgets outside the dialog, such as the scan button and the
    // command's own caption.
    EXPECT_EQ(window.ScanButton()->text(), "Scan");
    EXPECT_EQ(command->text(), "Global Settings");
    EXPECT_EQ(window.Domain().Settings().autoScanInterval, 5);
    // The AUTOSCAN box was left unchecked, so storing a new interval does not start the timer.
    EXPECT_FALSE(window.AutoScanTimer().IsActive());
    IniDocument file = IniFile(dir.File("config.ini")).Read();
    EXPECT_EQ(file.Find("COMMON", "SHOWDEBUG"), "1");
    EXPECT_EQ(file.Find("COMMON", "VER"), "EN");
    EXPECT_EQ(file.Find("COMMON", "AUTOSCANINTVL"), "5");
    // Puts the shared language back, because the dialog switched it to English.
    SetUiLanguage(Language::Chinese);
}

} // namespace

namespace {

// The hidden all-devices chooser refills the list from the chosen file and judges it as
// a scan's end does, with the probe flag set: a miner of unrecognised model is asked
// for its error file (here nothing answers on its loopback address).
TEST(SettingsFromMainWindow, AllDevicesChooserRefillsTheListAndProbesUnrecognisedMiners)
{
    // Each CSV row is a full record of kColumnCount fields. The first row's model is not one the
    // code recognises, and both rows carry "from the file" in their error column so that any
    // rewrite shows.
    SetUiLanguage(Language::Chinese);
    testsupport::SandboxDir dir;
    std::string csv = "No.,IPAddr\r\n";
    for (const auto &[ip, model] :
         {std::pair{"127.77.19.9", "未知型号"}, std::pair{"127.77.19.10", "QR-A3"}}) {
        std::vector<std::string> fields(kColumnCount);
        fields[Col::No] = "1";
        fields[Col::IPAddr] = ip;
        fields[Col::DevType] = model;
        fields[Col::Hashrate] = "70000";
        fields[Col::ErrorCode] = "from the file";
        for (size_t i = 0; i < fields.size(); ++i)
            csv += (i ? "," : "") + fields[i];
        csv += "\r\n";
    }
    dir.Write("positions.csv", csv);
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.77.19.1";
    options.broadcastTarget = "127.77.19.250:16672";
    CMainWindow window(std::move(options));
    window.show();

    const QString path = QString::fromStdString(dir.File("positions.csv"));
    uitest::AnswerNextModal<CDlgSetting>(&window, [path](CDlgSetting *dialog) {
        // Nested answer: clicking the chooser button opens a file dialog under the settings
        // dialog. The path is typed into that dialog's file-name edit, and the dialog is accepted
        // through its accept slot.
        uitest::AnswerNextModal<QFileDialog>(dialog, [path](QFileDialog *box) {
            box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(box, "accept");
        });
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // The chooser button is picked out by its Chinese caption.
            if (button->text() == QStringLiteral("选择全部设备"))
                button->click();
        }
        // Cancel comes after the chooser has already acted, and the checks below show that the
        // list, the app setting and ALLDEVS keep what the chooser did.
        dialog->findChild<QPushButton *>("Cancel")->click();
    });
    for (QAction *action : window.Menu(CMainWindow::TopMenu::Settings)->actions()) {
        if (action->text() == "全局设置")
            action->trigger();
    }

    // Both rows come from the file. Only the unrecognised miner gets the probe's "Error file not
    // found!", and the other row's error text is left alone.
    ASSERT_EQ(window.Domain().List().RowCount(), 2);
    EXPECT_EQ(window.Domain().List().GetCell(0, Col::ErrorCode), "Error file not found!");
    EXPECT_NE(window.Domain().List().GetCell(1, Col::ErrorCode), "Error file not found!");
    EXPECT_EQ(window.Domain().App().allDevsFile, path.toStdString());
    EXPECT_EQ(IniFile(dir.File("config.ini")).Read().Find("COMMON", "ALLDEVS"), path.toStdString());
}

} // namespace
