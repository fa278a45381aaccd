/*
 * Tests ExportDeviceList against three simulated miners on the device service. An export writes a
 * CSV file that is read back through GbkToUtf8, with a header line and one CRLF-terminated line
 * per exported row. Rows whose chip counts pass are each sent a serial number through
 * RunDeviceCommand, rows with unequal counts get NULL and are never contacted, and the serial
 * counter kept in config.ini moves on by the number sent. If the file cannot be created, nobody is
 * contacted, the counter stays where it was and the prompt gets one failure question.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "core/FieldSplit.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"
#include "factory/DataExport.h"
#include "minersim/Farm.h"
#include "net/NetContext.h"
#include "net/ServiceExchange.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono;

// The fixed export day, matching the COUNT_DATE that SetUp writes to config.ini.
constexpr year_month_day kDay{year(2026), month(12), day(6)};

// Only these cells are filled and the rest stay empty, which explains the runs of empty fields in
// the expected export line.
std::vector<std::string> Row(const std::string &ip, const std::string &chips)
{
    std::vector<std::string> cells(kColumnCount);
    cells[Col::No] = "1";
    cells[Col::IPAddr] = ip;
    cells[Col::AgingStat] = "老化成功";
    cells[Col::MacAddr] = "AA:BB:CC:DD:EE:FF";
    cells[Col::Voltage] = "1250";
    cells[Col::ChipNum] = chips;
    cells[Col::DevType] = "QR-J3";
    cells[Col::QRInfo] = "QRJ3XX25H17ABCDEF";
    cells[Col::Hashrate] = "14700";
    cells[Col::Power] = "Morva";
    return cells;
}

// Miners on 127.94.0.x answer the device service as real ones do and remember the serial
// number they were sent.
class DataExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        minersim::FarmConfig config;
        config.reportPort = 0;
        config.lingerMs = 100;
        for (const char *address : {"127.94.0.1", "127.94.0.2", "127.94.0.3"}) {
            minersim::MinerSpec spec;
            spec.address = address;
            spec.model = "QR-J3";
            config.miners.push_back(spec);
        }
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(seconds(5)));
        // The counter starts at 0, so the first two serials sent end in 0001 and 0002.
        m_dir.Write("config.ini", "[SN]\r\nSN_SERIAL_NUMBER=0\r\n[DATE]\r\nCOUNT_DATE=2026-12-06\r\n");
        m_list.AppendRow(Row("127.94.0.1", "126 126 126"));
        m_list.AppendRow(Row("127.94.0.2", "126 125 126"));
        // The third row has two boards with equal counts and gets a number, while the second row's
        // unequal counts keep it out.
        m_list.AppendRow(Row("127.94.0.3", "120 120"));
    }

    // The counter is rebuilt from config.ini on each call, and each device command goes out
    // through the service exchange on the same log and prompt.
    ExportResult Export(const std::string &path)
    {
        NetContext context{m_log, m_prompt};
        SerialCounter counter(IniFile(m_dir.File("config.ini")), 0);
        return ExportDeviceList(
            m_list, path, counter, kDay,
            [&](const std::string &address, const std::string &line) {
                RunDeviceCommand(context, address, line);
            },
            m_prompt);
    }

    std::string Serial(const std::string &address) const { return m_farm->View(address)->serial; }

    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::SandboxDir m_dir;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    DeviceList m_list;
};

TEST_F(DataExportTest, NothingSelectedExportsAllAndSendsTheNumbers)
{
    ExportResult result = Export(m_dir.File("data.csv"));
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.rows, 3);
    EXPECT_EQ(result.serials, 2);
    EXPECT_EQ(Serial("127.94.0.1"), "TVX620714771001584569060001");
    // The middle row is skipped, so the third row receives the second number.
    EXPECT_EQ(Serial("127.94.0.2"), ""); // unequal chip counts: not contacted
    EXPECT_TRUE(m_farm->EventsFor("127.94.0.2").empty());
    EXPECT_EQ(Serial("127.94.0.3"), "TVX620714771001584569060002");

    std::string bytes = m_dir.Read("data.csv");
    std::vector<std::string> lines = SplitFields(GbkToUtf8(bytes), '\n');
    ASSERT_EQ(lines.size(), 5u); // header, three rows, nothing after the last line end
    EXPECT_EQ(lines[0], ExportHeaderLine() + "\r");
    // The MAC and QR fields carry a leading apostrophe in the file.
    EXPECT_EQ(lines[1], "1,127.94.0.1,,老化成功,,'AA:BB:CC:DD:EE:FF,,,126 126 126,QR-J3,,,14706,,,,,,"
                        "'QRJ3XX25H17ABCDEF,Morva,,,1250,,,TVX620714771001584569060001,\r");
    // Field 25 is the serial column; the uncontacted row holds NULL there.
    EXPECT_EQ(SplitFields(lines[2], ',')[25], "NULL");
    EXPECT_EQ(lines[4], "");
    // After two serials have been sent, the stored counter reads 2.
    EXPECT_EQ(IniFile(m_dir.File("config.ini")).GetString("SN", "SN_SERIAL_NUMBER", "", 20), "2");
    // A successful export asks the user nothing.
    EXPECT_TRUE(m_prompt.Questions().empty());
}

TEST_F(DataExportTest, SelectedRowsOnlyInListOrder)
{
    // Rows are selected in reverse order, yet the output follows list order.
    m_list.SetSelected(2, true);
    m_list.SetSelected(0, true);
    ExportResult result = Export(m_dir.File("data.csv"));
    EXPECT_EQ(result.rows, 2);
    std::vector<std::string> lines = SplitFields(GbkToUtf8(m_dir.Read("data.csv")), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(SplitFields(lines[1], ',')[1], "127.94.0.1");
    EXPECT_EQ(SplitFields(lines[2], ',')[1], "127.94.0.3");
}

TEST_F(DataExportTest, FileThatCannotBeCreatedContactsNobody)
{
    // The directory does not exist, so the file cannot be created.
    ExportResult result = Export(m_dir.File("missing-dir/data.csv"));
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.serials, 0);
    ASSERT_EQ(m_prompt.Questions().size(), 1u);
    EXPECT_NE(m_prompt.Questions()[0].find("导出失败，请检查文件是否被占用！"), std::string::npos);
    EXPECT_TRUE(m_farm->Events().empty());
    // The counter in config.ini is still 0 because no serial was sent.
    EXPECT_EQ(IniFile(m_dir.File("config.ini")).GetString("SN", "SN_SERIAL_NUMBER", "", 20), "0");
}

} // namespace
