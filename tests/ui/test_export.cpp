/*
 * Tests the "Export File" command: the answer to its save box is registered before ExportDataFile
 * is called, because that call blocks in the modal box. The answer first checks the save mode, the
 * filters and the proposed name data.csv, and then cancels or types the target path. The written
 * file is read back from GBK and split into lines to check the header, the row fields and the
 * "NULL" of a row that does not qualify. A cancelled export creates neither the data file nor
 * config.ini.
 */
#include <gtest/gtest.h>

#include <string>

#include <QFileDialog>
#include <QLineEdit>

#include "ModalDialogAnswer.h"
#include "core/DeviceList.h"
#include "core/FieldSplit.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"
#include "factory/DataExport.h"
#include "factory/SerialNumber.h"
#include "support/TestSupport.h"
#include "ui/DeviceListCommands.h"

namespace {

class ExportFileTest : public ::testing::Test {
protected:
    // m_dir is declared before m_counter, so the sandbox exists when the counter's IniFile takes
    // its config.ini path.
    ExportFileTest() : m_counter(IniFile(m_dir.File("config.ini")), 0) {}

    // Runs "Export File" and types path into its box (an empty path cancels).
    void Export(const std::string &path)
    {
        // The answer checks the box's modes before acting, so a changed filter or default name
        // fails here.
        uitest::AnswerNextModal<QFileDialog>(&m_owner, [path](QFileDialog *box) {
            EXPECT_EQ(box->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(box->nameFilters(), (QStringList{"csv file(*.csv)", "All Files (*)"}));
            auto *name = box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), QStringLiteral("data.csv"));
            if (path.empty()) {
                box->reject();
                return;
            }
            name->setText(QString::fromStdString(path));
            QMetaObject::invokeMethod(box, "accept");
        });
        ExportDataFile(&m_owner, m_list, m_counter, m_log, m_prompt);
    }

    testsupport::SandboxDir m_dir;
    QWidget m_owner;
    DeviceList m_list;
    SerialCounter m_counter;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
};

// A row that does not qualify: written with "NULL", and no miner is contacted.
TEST_F(ExportFileTest, ChosenFileGetsTheList)
{
    m_list.AppendRow({"1", "127.95.0.1", "v", "老化成功", "", "AA:BB", "", "", "126 125"});
    Export(m_dir.File("out.csv"));
    // Splitting CRLF text on '\n' gives three parts: the header, the one row and the empty rest
    // after the last line break; that is why each part keeps a trailing "\r".
    std::vector<std::string> lines = SplitFields(GbkToUtf8(m_dir.Read("out.csv")), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ExportHeaderLine() + "\r");
    // The MAC address is written with a leading apostrophe, while the other given fields appear as
    // they were.
    EXPECT_EQ(lines[1].rfind("1,127.95.0.1,v,老化成功,,'AA:BB,,,126 125,", 0), 0u) << lines[1];
    EXPECT_EQ(SplitFields(lines[1], ',')[25], "NULL");
    // The log stays empty and no question is asked, so exporting this row reached no miner.
    EXPECT_EQ(m_log.LogText(), "");
    EXPECT_TRUE(m_prompt.Questions().empty());
}

TEST_F(ExportFileTest, CancelWritesNothing)
{
    m_list.AppendRow({"1", "127.95.0.1"});
    Export("");
    // A cancelled export writes neither the default file nor config.ini, so the counter is not
    // stored either.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("data.csv")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("config.ini")));
}

} // namespace
