/*
 * Edits network segments through CSegmentEditor over a QTreeWidget, with the segments kept in the
 * VLAN section of a sandboxed config.ini. Start writes the segments to the file and loads them
 * back as start-up does, so the SegmentList's writer stores later edits into that same IniFile.
 * The editor gets the tree, the list and a scripted prompt, plus two callbacks: one returns the
 * local address that the test sets, and one rebuilds the tree from Snapshot. The tests cover
 * delete with confirmation, editing by double click, adding with and without a local address, and
 * the range dialog's captions per language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "ModalDialogAnswer.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/SegmentList.h"
#include "support/TestSupport.h"
#include "ui/DlgIPRange.h"
#include "ui/SegmentEditor.h"

namespace {

class SegmentEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiLanguage(Language::Chinese);
        m_list.setColumnCount(2);
        m_list.resize(300, 200);
    }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    // Starts from segments stored in the file the way start-up reads them.
    void Start(const std::vector<NetworkSegment> &segments)
    {
        // Writing and then reading back makes the loaded list exactly what a later start would
        // read from the file.
        WriteNetworkSegments(m_ini, segments);
        m_segments.Load(ReadNetworkSegments(m_ini));
        Refresh();
        m_list.show();
    }
    void Refresh()
    {
        // The tree is cleared and rebuilt in full from the snapshot each time, with checked
        // segments shown as checked items.
        m_list.clear();
        for (const NetworkSegment &s : m_segments.Snapshot()) {
            auto *item = new QTreeWidgetItem(
                &m_list, {QString::fromStdString(s.range), QString::fromStdString(s.remark)});
            item->setCheckState(0, s.checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    // "<missing>" marks a key that is absent, as opposed to one stored empty.
    std::string Vlan(const std::string &key) const { return m_ini.GetString("VLAN", key, "<missing>", 500); }

    testsupport::SandboxDir m_dir;
    IniFile m_ini{m_dir.File("config.ini")};
    // m_ini is declared before m_segments and m_editor last, so each reference is built before it
    // is used; reordering these members would break that.
    SegmentList m_segments{SegmentList::SettingsFileWriter(m_ini)};
    QTreeWidget m_list;
    testsupport::ScriptedPrompt m_prompt;
    std::string m_localAddress;
    CSegmentEditor m_editor{
        &m_list, m_segments, m_prompt, {[this] { return m_localAddress; }, [this] { Refresh(); }}};
};

TEST_F(SegmentEditingTest, DeletingTheOnlyCheckedRowOfThreeRenumbersTheRest)
{
    // Only the middle segment is checked, so it is the one that delete removes.
    Start({{"10.0.0.1-9", "a", false}, {"10.0.1.1-9", "b", true}, {"10.0.2.1-9", "c", false}});

    // Cancel at the confirmation leaves all three segments, both in memory and in the file.
    m_prompt.QueueAnswer(IPrompt::Answer::Cancel);
    m_editor.DeleteCheckedSegments();
    EXPECT_EQ(m_segments.Count(), 3);
    EXPECT_EQ(Vlan("COUNT"), "3");

    // Ok removes the checked row, so the former third segment moves to index 1 and COUNT drops to
    // 2.
    m_prompt.QueueAnswer(IPrompt::Answer::Ok);
    m_editor.DeleteCheckedSegments();
    EXPECT_EQ(m_prompt.Questions(), (std::vector<std::string>{"确定删除选定网段？", "确定删除选定网段？"}));
    EXPECT_EQ(Vlan("COUNT"), "2");
    EXPECT_EQ(Vlan("VLANRANGE0"), "10.0.0.1-9");
    EXPECT_EQ(Vlan("VLANREMARK1"), "c");
    EXPECT_EQ(Vlan("VLANRANGE1"), "10.0.2.1-9");
    EXPECT_EQ(Vlan("VLANCHECK1"), "0");
    // Only entries below COUNT are rewritten, so the old third entry stays in the file but lies
    // beyond the count.
    EXPECT_EQ(Vlan("VLANRANGE2"), "10.0.2.1-9"); // left behind, beyond COUNT
    ASSERT_EQ(m_list.topLevelItemCount(), 2);
    EXPECT_EQ(m_list.topLevelItem(1)->text(0), "10.0.2.1-9");
}

TEST_F(SegmentEditingTest, DoubleClickEditsAnUncheckedRowAndStoresItChecked)
{
    Start({{"10.0.0.1-9", "a", true}, {"10.0.1.1-9", "b", false}});
    // The dialog opens filled with row 1's range and note, which the answer then replaces.
    uitest::AnswerNextModal<CDlgIPRange>(&m_list, [](CDlgIPRange *dialog) {
        EXPECT_EQ(dialog->RangeEdit()->text(), "10.0.1.1-9");
        EXPECT_EQ(dialog->NoteEdit()->text(), "b");
        dialog->RangeEdit()->setText("10.0.7.1-20");
        dialog->NoteEdit()->setText("rack 7");
        dialog->accept();
    });
    QRect rect = m_list.visualItemRect(m_list.topLevelItem(1));
    // The point lies 40 px right of the row's centre, away from the check box of column 0.
    QPoint onNote(rect.center().x() + 40, rect.center().y());
    // A real double click starts with a click of its own.
    QTest::mouseClick(m_list.viewport(), Qt::LeftButton, {}, onNote);
    QTest::mouseDClick(m_list.viewport(), Qt::LeftButton, {}, onNote);

    // The answer runs inside the modal loop started by the double click, so the test waits for the
    // file to change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Vlan("VLANRANGE1") == "10.0.7.1-20"; }, 5000));
    EXPECT_EQ(Vlan("VLANREMARK1"), "rack 7");
    EXPECT_EQ(Vlan("VLANCHECK1"), "1");
    // The file stores the edited row as checked, while the list in memory and the tree keep it
    // unchecked.
    EXPECT_FALSE(m_segments.Snapshot()[1].checked); // the mark shows after the next start
    EXPECT_EQ(m_list.topLevelItem(1)->text(1), "rack 7");
    EXPECT_EQ(m_list.topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(ReadNetworkSegments(m_ini)[1].checked);
}

TEST_F(SegmentEditingTest, AddProposesTheLocalSlash24AndAppendsTheRowChecked)
{
    Start({{"10.0.0.1-9", "a", false}, {"10.0.1.1-9", "b", false}});
    m_localAddress = "127.0.5.23";
    uitest::AnswerNextModal<CDlgIPRange>(&m_list, [](CDlgIPRange *dialog) {
        EXPECT_EQ(dialog->RangeEdit()->text(), "127.0.5.1-255");
        EXPECT_EQ(dialog->NoteEdit()->text(), "VLAN3");
        dialog->accept();
    });
    m_editor.AddSegment();
    EXPECT_EQ(Vlan("COUNT"), "3");
    EXPECT_EQ(Vlan("VLANRANGE2"), "127.0.5.1-255");
    EXPECT_EQ(Vlan("VLANREMARK2"), "VLAN3");
    EXPECT_EQ(Vlan("VLANCHECK2"), "1");
    // The added row is appended at index 2, checked both in the file and in the refreshed tree.
    EXPECT_EQ(m_list.topLevelItem(2)->checkState(0), Qt::Checked);
}

TEST_F(SegmentEditingTest, AddWithoutLocalAddressKeepsTheDialogDefaultsAndQuitStoresNothing)
{
    Start({});
    // The file is read before the dialog, so the comparison below proves the rejected add wrote
    // nothing to it.
    const std::string before = m_dir.Read("config.ini");
    uitest::AnswerNextModal<CDlgIPRange>(&m_list, [](CDlgIPRange *dialog) {
        EXPECT_EQ(dialog->RangeEdit()->text(), "192.168.0.1-254");
        EXPECT_EQ(dialog->NoteEdit()->text(), "网段0");
        dialog->reject();
    });
    m_editor.AddSegment();
    EXPECT_EQ(m_segments.Count(), 0);
    EXPECT_EQ(m_dir.Read("config.ini"), before);
}

TEST(RangeDialog, CaptionsFollowTheLanguage)
{
    // Each case gives the title, the two button texts and the default note for one language.
    struct Case {
        Language language;
        const char *title;
        const char *start;
        const char *quit;
        const char *note;
    };
    const Case cases[] = {
        {Language::Chinese, "IP地址范围及备注", "开始", "退出", "网段0"},
        {Language::English, "IP Range & Notes", "START", "QUIT", "VLAN0"},
    };
    for (const Case &c : cases) {
        SetUiLanguage(c.language);
        CDlgIPRange dialog;
        EXPECT_EQ(dialog.windowTitle(), c.title);
        std::vector<QString> buttons;
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            buttons.push_back(b->text());
        // The dialog has exactly two push buttons, start before quit.
        EXPECT_EQ(buttons, (std::vector<QString>{c.start, c.quit}));
        EXPECT_EQ(dialog.Note(), c.note);
        // The texts are taken as typed, without any check.
        dialog.RangeEdit()->setText("not a range");
        // Accept keeps any typed text, so Range returns "not a range" unchanged.
        dialog.accept();
        EXPECT_EQ(dialog.Range(), "not a range");
    }
    // Ends in Chinese, the language that the other fixtures of the suite set and restore.
    SetUiLanguage(Language::Chinese);
}

} // namespace
