/*
 * ImportTest runs ImportDeviceList with an answered file box and checks that a chosen CSV replaces
 * the list row by row and field by field, resetting old cell colours. Its callback counts
 * re-evaluations: one after each import that reads a file, including a header-only one, and none
 * after a cancel or an unreadable file. SearchViewTest mirrors an 80-row device list in a
 * QStandardItemModel shown in a table, and SearchDevice selects the first row that matches the
 * text as a regular expression. The tests show that the view scrolls the hit to the top only from
 * row 30 on, and that an unusable pattern changes neither the selection nor the view. The last
 * test drives the same search through the main window's own edit and button.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <unistd.h>

#include "ModalDialogAnswer.h"
#include "core/DeviceList.h"
#include "core/ListSearch.h"
#include "core/UiLanguage.h"
#include "support/TestSupport.h"
#include "ui/DeviceListCommands.h"
#include "ui/DeviceListView.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"

namespace {

class ImportTest : public ::testing::Test {
protected:
    // Runs the import command and picks path in its file box (an empty path cancels).
    void Import(const std::string &path)
    {
        // The box must show this title and these filters; an empty path rejects it as a cancel.
        uitest::AnswerNextModal<QFileDialog>(&m_owner, [path](QFileDialog *box) {
            EXPECT_EQ(box->windowTitle(), "Open File");
            EXPECT_EQ(box->nameFilters(), (QStringList{"csv file(*.csv)", "All Files (*.*)"}));
            if (path.empty()) {
                box->reject();
                return;
            }
            // Typed as the operator would: selecting in the box depends on its folder model,
            // which loads in the background.
            auto *name = box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            QMetaObject::invokeMethod(box, "accept");
        });
        // The callback is the only way the test sees a re-evaluation; m_evaluations counts its
        // calls.
        ImportDeviceList(&m_owner, m_list, [this] { ++m_evaluations; });
    }
    void FillOneRow() { m_list.AppendRow({"1", "10.9.9.9"}); }

    testsupport::SandboxDir m_dir;
    QWidget m_owner;
    DeviceList m_list;
    int m_evaluations = 0;
};

TEST_F(ImportTest, HeaderAndThreeLinesBecomeThreeRowsFieldByField)
{
    std::string full;
    // Builds one line "c0,c1,…" with exactly kColumnCount fields, so row 1 can be checked at its
    // last column.
    for (int c = 0; c < kColumnCount; ++c)
        full += (c ? "," : "") + std::string("c") + std::to_string(c);
    // The header line and the one-field line "ab" produce no rows, so the four lines after the
    // header become three rows.
    m_dir.Write("list.csv", "No.,IPAddr,whatever\r\n"
                            "7,10.0.0.5\r\n"
                            "ab\r\n" +
                                full +
                                ",extra,fields\r\n"
                                "9,10.0.0.7,,v2\r\n");
    // A pre-existing red row shows below that import replaces old rows together with their cell
    // styles.
    FillOneRow();
    m_list.SetCellColour(0, 1, Colours::Red);

    Import(m_dir.File("list.csv"));

    ASSERT_EQ(m_list.RowCount(), 3);
    EXPECT_EQ(m_evaluations, 1);
    // A two-field line fills two columns; "No." is the file's, not renumbered.
    std::vector<std::string> first(kColumnCount);
    first[0] = "7";
    first[1] = "10.0.0.5";
    EXPECT_EQ(m_list.GetRow(0), first);
    EXPECT_EQ(m_list.GetCell(1, 0), "c0");
    EXPECT_EQ(m_list.GetCell(1, 24), "c24");
    EXPECT_EQ(m_list.GetCell(2, 0), "9");
    EXPECT_EQ(m_list.GetCell(2, 2), "");
    EXPECT_EQ(m_list.GetCell(2, 3), "v2");
    // The colour is the default again, so the red of the replaced row was not carried over to the
    // new row 0.
    EXPECT_EQ(m_list.GetCellStyle(0, 1).background, Colours::DefaultBackground);
}

// "All Files (*.*)" reads as every file, also one whose name has no dot.
TEST_F(ImportTest, AllFilesFilterListsNamesWithoutADot)
{
    // The file name has no dot; list.csv gives the folder a name that the csv filter does show.
    m_dir.Write("positions", "No.,IPAddr\r\n4,10.0.0.4\r\n");
    m_dir.Write("list.csv", "No.,IPAddr\r\n");
    const QString path = QString::fromStdString(m_dir.File("positions"));
    bool hiddenByCsvFilter = false;
    bool listedByAllFiles = false;
    uitest::AnswerNextModal<QFileDialog>(&m_owner, [&](QFileDialog *box) {
        box->setDirectory(QString::fromStdString(m_dir.Path().string()));
        // The box's folder model sits behind its proxy; it fills in the background, so the
        // listings below are polled.
        auto *folder = qobject_cast<QFileSystemModel *>(box->proxyModel()->sourceModel());
        auto *types = box->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(types, nullptr);
        const QModelIndex folderIndex = folder->index(QString::fromStdString(m_dir.Path().string()));
        const auto listed = [&](const QString &name) {
            for (int row = 0; row < folder->rowCount(folderIndex); ++row) {
                if (folder->index(row, 0, folderIndex).data().toString() == name)
                    return true;
            }
            return false;
        };
        // Waits until list.csv is listed, which proves the folder has loaded, and only then checks
        // that "positions" is hidden.
        hiddenByCsvFilter = QTest::qWaitFor([&] { return listed("list.csv"); }, 5000) && !listed("positions");
        // As the operator picks the second entry of the type box.
        types->setCurrentIndex(1);
        emit types->activated(1);
        emit types->textActivated(types->currentText());
        listedByAllFiles = QTest::qWaitFor([&] { return listed("positions"); }, 5000);
        box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(box, "accept");
    });
    ImportDeviceList(&m_owner, m_list, [this] { ++m_evaluations; });
    EXPECT_TRUE(hiddenByCsvFilter);
    EXPECT_TRUE(listedByAllFiles);
    // The file without a dot was imported, so the second filter also let it through.
    EXPECT_EQ(m_list.GetCell(0, Col::IPAddr), "10.0.0.4");
}

TEST_F(ImportTest, CancelOrAnUnreadableFileChangesNothing)
{
    FillOneRow();
    Import("");
    EXPECT_EQ(m_list.RowCount(), 1);

    // The permission step only works for non-root users, so the unreadable-file half is skipped
    // under root.
    if (geteuid() != 0) { // root reads files whatever their mode
        m_dir.Write("locked.csv", "No.\r\n1,10.0.0.1\r\n");
        std::filesystem::permissions(m_dir.File("locked.csv"), std::filesystem::perms::none);
        Import(m_dir.File("locked.csv"));
        EXPECT_EQ(m_list.GetCell(0, 1), "10.9.9.9");
    }
    // Neither the cancel nor the failed read called the re-evaluation callback.
    EXPECT_EQ(m_evaluations, 0);
}

TEST_F(ImportTest, HeaderOnlyFileLeavesAnEmptyList)
{
    FillOneRow();
    m_dir.Write("empty.csv", "No.,IPAddr\r\n");
    Import(m_dir.File("empty.csv"));
    // A header-only file still replaces the list, leaving it empty, and still counts one
    // re-evaluation.
    EXPECT_EQ(m_list.RowCount(), 0);
    EXPECT_EQ(m_evaluations, 1);
}

class SearchViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiLanguage(Language::Chinese);
        m_model.setColumnCount(2);
        for (int row = 0; row < 80; ++row) {
            std::string ip = "10.0." + std::to_string(row / 10) + "." + std::to_string(row);
            m_list.AppendRow({std::to_string(row + 1), ip});
            m_model.appendRow(new QStandardItem(QString::fromStdString(ip)));
        }
        // Row 3's MAC is lower case; the search "AA:BB" still finds it, so matching ignores case.
        m_list.SetCell(3, Col::MacAddr, "aa:bb:cc:dd:ee:ff");
        m_view.setModel(&m_model);
        m_view.resize(400, 300);
        m_view.show();
    }
    // The first row visible at the top of the view.
    int TopRow() const { return m_view.rowAt(0); }
    void Search(const char *text)
    {
        m_text.setText(text);
        SearchDevice(m_search, m_list, m_text, m_view, m_log);
    }

    DeviceList m_list;
    QStandardItemModel m_model;
    QTableView m_view;
    QLineEdit m_text;
    DeviceSearch m_search;
    testsupport::RecordingLogSink m_log;
};

TEST_F(SearchViewTest, HitsFromRowThirtyOnAreScrolledToTheTop)
{
    Search("AA:BB");
    EXPECT_TRUE(m_list.IsSelected(3));
    // Row 3 is below row 30, so the view is not scrolled and row 0 stays at the top.
    EXPECT_EQ(TopRow(), 0); // rows before 30 are not scrolled to
    EXPECT_EQ(m_view.currentIndex().row(), 3);

    Search("10.0.4.4"); // the dots match any character: 10.0.4.40 is the first hit
    EXPECT_FALSE(m_list.IsSelected(3));
    EXPECT_TRUE(m_list.IsSelected(40));
    // Row 40 is at or above row 30, so the view scrolls it to the top and makes it current.
    EXPECT_EQ(TopRow(), 40);
    EXPECT_EQ(m_view.currentIndex().row(), 40);
    EXPECT_EQ(m_log.DebugText(), "已找相关设备!\r\n已找相关设备!\r\n");

    // Back to a hit above row 30 while the view shows row 40 on top: selected, not scrolled to.
    Search("AA:BB");
    EXPECT_TRUE(m_list.IsSelected(3));
    EXPECT_EQ(m_view.currentIndex().row(), 3);
    // Only the selection and the current row move to row 3; the top row stays at 40.
    EXPECT_EQ(TopRow(), 40);
}

TEST_F(SearchViewTest, AnUnusablePatternNeitherCrashesNorMoves)
{
    // Row 35 is selected and scrolled to the top; that top is kept to compare after the bad
    // pattern.
    Search("10.0.3.35");
    int top = TopRow();
    // "[" is not a valid regular expression: the selection stays on row 35, the view does not move
    // and the log names the problem.
    Search("[");
    EXPECT_TRUE(m_list.IsSelected(35));
    EXPECT_EQ(TopRow(), top);
    EXPECT_NE(m_log.LogText().find("正则表达式"), std::string::npos);
}

} // namespace

namespace {

// The Search button of the main window over its own device list view.
TEST(SearchFromMainWindow, SearchButtonSelectsAndScrollsTheHit)
{
    // A real main window whose addresses are on 127.77.29.x, filled with 80 rows so the hit lies
    // beyond row 30.
    SetUiLanguage(Language::Chinese);
    testsupport::SandboxDir dir;
    MainWindowOptions options;
    options.app.iniPath = dir.File("config.ini");
    options.localAddressOverride = "127.77.29.1";
    options.broadcastTarget = "127.77.29.250:16673";
    CMainWindow window(std::move(options));
    window.resize(1200, 700);
    window.show();
    for (int row = 0; row < 80; ++row)
        window.Domain().List().AppendRow({std::to_string(row + 1), "10.1.0." + std::to_string(row)});
    // The view's model catches up with the domain list asynchronously, so the test waits for all
    // 80 rows before searching.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DeviceView()->model()->rowCount() == 80; }, 5000));

    window.SearchEdit()->setText("^10\\.1\\.0\\.45$");
    window.SearchButton()->click();
    EXPECT_EQ(window.Domain().List().SelectedRows(), std::vector<int>{45});
    EXPECT_EQ(window.DeviceView()->rowAt(0), 45);

    // An empty search clears the selection and puts a message into the log pane, which can appear
    // only later.
    window.SearchEdit()->setText("");
    window.SearchButton()->click();
    EXPECT_EQ(window.Domain().List().SelectedCount(), 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.LogPane()->toPlainText().contains("搜索内容为空"); }, 5000));
}

} // namespace
