/*
 * Checks serial-number generation for export rows. MakeSerialNumber builds a 27-character code
 * from a qualifying row, the day and a daily SerialCounter. It returns "NULL" for rows that do not
 * qualify and "TEST" when the counter cannot be stored. SerialCounter keeps its value in
 * config.ini under [SN] and its day under [DATE], and StartDay resets it when the day changes. The
 * fixture gives each test a fresh config.ini in a sandbox, read through IniFile.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "factory/SerialNumber.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono;

// Matches the COUNT_DATE the fixture writes, so StartDay with this day changes nothing.
constexpr year_month_day kDay{year(2026), month(12), day(6)};

// The row of the worked example: first serial number of 2026-12-06.
std::vector<std::string> GoodRow()
{
    std::vector<std::string> cells(kColumnCount);
    cells[Col::IPAddr] = "127.0.0.1";
    cells[Col::AgingStat] = "老化成功";
    cells[Col::Voltage] = "1250";
    cells[Col::ChipNum] = "126 126 126";
    cells[Col::DevType] = "QR-J3";
    cells[Col::QRInfo] = "QRJ3XX25H17ABCDEF X2 X3";
    cells[Col::Hashrate] = "14700";
    cells[Col::Power] = "Morva-3600W";
    return cells;
}

class SerialNumberTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_dir exists before m_ini takes a path inside it.
    // Tests later rewrite config.ini directly and read it back through m_ini.
    SerialNumberTest() : m_ini(m_dir.File("config.ini"))
    {
        m_dir.Write("config.ini", "[SN]\r\nSN_SERIAL_NUMBER=0\r\n[DATE]\r\nCOUNT_DATE=2026-12-06\r\n");
    }
    std::string StoredCounter() const { return m_ini.GetString("SN", "SN_SERIAL_NUMBER", "", 20); }

    testsupport::SandboxDir m_dir;
    IniFile m_ini;
};

TEST_F(SerialNumberTest, WorkedExampleAndTheCounterThatFollows)
{
    // SeedSerialCounter reads the stored value for that day, here 0. Each number stores the value
    // it used, and the second number's tail moves from 060001 to 060002.
    SerialCounter counter(m_ini, SeedSerialCounter(m_ini, kDay));
    counter.StartDay(kDay);
    EXPECT_EQ(MakeSerialNumber(GoodRow(), counter, kDay), "TVX620714771001584569060001");
    EXPECT_EQ(StoredCounter(), "1");
    std::string second = MakeSerialNumber(GoodRow(), counter, kDay);
    EXPECT_EQ(second.size(), 27u);
    EXPECT_EQ(second.substr(21), "060002");
}

// Rows that get "NULL", and whether they used up a counter value on the way.
TEST_F(SerialNumberTest, RowsWithoutASerialNumber)
{
    struct Case {
        const char *name;
        int column;
        const char *value;
        bool counted;
    };
    // Each case spoils one field of GoodRow with the counter at 5. Most rejections happen before a
    // value is taken. An unknown supplier on a model without Mini is rejected after one is taken,
    // so 6 is stored. Supplier names match case-sensitively, and the aged text must match exactly.
    const std::vector<Case> cases = {
        {"unequal chip counts", Col::ChipNum, "126 125 126", false},
        {"chip count words differ in spacing", Col::ChipNum, "126  126", false},
        {"blank voltage", Col::Voltage, "   ", false},
        {"not aged", Col::AgingStat, "老化中", false},
        {"aged text with a blank", Col::AgingStat, "老化成功 ", false},
        {"English text in another case", Col::AgingStat, "Aging success", false},
        {"unknown model", Col::DevType, "VT23", false},
        {"QR word of 10 characters", Col::QRInfo, "QRJ3XX25H1 rest", false},
        {"QR word of 9 characters", Col::QRInfo, "QRJ3XX25H", false},
        {"empty QR", Col::QRInfo, "", false},
        {"QR character that is no letter or digit", Col::QRInfo, "QRJ3XX25H1\"; reboot", false},
        {"another supplier on a model without Mini", Col::Power, "Acme 3000W", true},
        {"supplier name case", Col::Power, "morva", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so the counter and the stored text both start at 5.
        m_dir.Write("config.ini", "[SN]\r\nSN_SERIAL_NUMBER=5\r\n[DATE]\r\nCOUNT_DATE=2026-12-06\r\n");
        SerialCounter counter(m_ini, 5);
        std::vector<std::string> row = GoodRow();
        row[static_cast<size_t>(c.column)] = c.value;
        EXPECT_EQ(MakeSerialNumber(row, counter, kDay), "NULL");
        EXPECT_EQ(counter.Value(), c.counted ? 6 : 5);
        EXPECT_EQ(StoredCounter(), c.counted ? "6" : "5");
    }
}

TEST_F(SerialNumberTest, FieldVariants)
{
    // On a Mini model an unknown supplier is accepted. A QR word reading NULL passes despite its
    // length, chip words need not be numbers, and the English aged text counts.
    SerialCounter counter(m_ini, 0);
    std::vector<std::string> row = GoodRow();
    row[Col::DevType] = "QR-J3Mini";
    row[Col::Power] = "Acme";
    row[Col::QRInfo] = "nULL trailing";
    row[Col::ChipNum] = "ab AB Ab";
    row[Col::Hashrate] = "98";
    row[Col::AgingStat] = "Aging Success";
    EXPECT_EQ(MakeSerialNumber(row, counter, kDay), "TVX6C000007100158450006"
                                                    "0001");
}

TEST_F(SerialNumberTest, CounterThatCannotBeStoredGivesTest)
{
    SerialCounter counter(m_ini, 0);
    // A read-only config.ini makes storing the counter fail, which gives "TEST" instead of a
    // number.
    ASSERT_EQ(::chmod(m_dir.File("config.ini").c_str(), 0444), 0);
    EXPECT_EQ(MakeSerialNumber(GoodRow(), counter, kDay), "TEST");
    ASSERT_EQ(::chmod(m_dir.File("config.ini").c_str(), 0644), 0);
    m_dir.Write("config.ini", "[DATE]\r\nCOUNT_DATE=2026-12-06\r\n[SN]\r\nSN_SERIAL_NUMBER=x7\r\n");
    // ReadBack returns the stored text as written, even when it is not a number.
    EXPECT_EQ(counter.ReadBack(), "x7");
}

TEST_F(SerialNumberTest, DayTestOfTheExport)
{
    SerialCounter counter(m_ini, 41);
    counter.StartDay(kDay); // the stored day: nothing changes
    EXPECT_EQ(counter.Value(), 41);
    // Constructing with 41 writes nothing, so the file still holds 0.
    EXPECT_EQ(StoredCounter(), "0");

    counter.StartDay(year_month_day{year(2026), month(12), day(7)});
    EXPECT_EQ(counter.Value(), 0);
    // A new day sets the value to 0 and writes that day as COUNT_DATE.
    EXPECT_EQ(m_ini.GetString("DATE", "COUNT_DATE", "", 20), "2026-12-07");

    m_dir.Write("config.ini", "[SN]\r\nSN_SERIAL_NUMBER=9\r\n");
    SerialCounter undated(m_ini, 9);
    undated.StartDay(kDay); // a missing date differs from every day
    EXPECT_EQ(undated.Value(), 0);
    EXPECT_EQ(StoredCounter(), "0");
    // The reset stores both the counter and the date.
    EXPECT_EQ(m_ini.GetString("DATE", "COUNT_DATE", "", 20), "2026-12-06");
}

TEST(SerialCodesTest, ModelCodes)
{
    const std::vector<std::pair<const char *, const char *>> rows = {
        {"QR-A1Max", "4A"},
        {"qr-a1", "31"},
        {"QR-A1", "31"},
        {"QR-A1+", "42"},
        {"QR-E1Max", "3C"},
        {"QR-E1", "32"},
        {"QR-J1Max", "4B"},
        {"QR4DP+", "41"},
        {"QR-J1", "41"},
        {"QR4DX+", "95"},
        {"QR-J2", "95"},
        {"QR-G1Max", "3D"},
        {"QR-F1Max", "3E"},
        {"QR-P1", "43"},
        {"QR-U1Max", "51"},
        {"QR-A3Max", "5C"},
        {"QR-E3Max", "5D"},
        {"QR-A3Mini", "5E"},
        {"QR-A3-Mini", "5E"},
        {"QR-E3Mini", "5F"},
        {"E3-Mini", "5F"},
        {"QR-A3", "5A"},
        {"QR-E3", "5B"},
        {"QR-J3Mini", "6C"},
        {"QR-J3", "62"},
        {"QR-AJMax", "61"},
        {"QR-P3L", "A2"},
        {"QR-P3", "02"},
        {"QR-AJMini", "6B"},
        {"VT23", ""},
        {"", ""},
        {"QR4D+", ""},
        {"QR-A1 ", ""}, // not the exact name, and no "+"
    };
    for (const auto &[devType, code] : rows) {
        SCOPED_TRACE(devType);
        // Some models share codes (QR4DP+ with QR-J1, and QR4DX+ with QR-J2), and Mini names match
        // with or without a hyphen. Unknown or empty names give an empty code.
        EXPECT_EQ(SerialModelCode(devType), code);
    }
}

TEST(SerialCodesTest, DateAndPowerCodes)
{
    EXPECT_EQ(SerialDateCode(kDay), "5845");
    EXPECT_EQ(SerialDateCode(year_month_day{year(2030), month(1), day(31)}), "5334");
    EXPECT_EQ(SerialDateCode(year_month_day{year(2029), month(10), day(1)}), "5743");
    // Supplier codes need the full name prefix, so "Morv" gives nothing, while QR-AJMini with no
    // supplier gets "00".
    EXPECT_EQ(SerialPowerCode("Morva", "QR-J3"), "69");
    EXPECT_EQ(SerialPowerCode("Telgu 1", "QR-J3"), "55");
    EXPECT_EQ(SerialPowerCode("Pernd", "QR-J3"), "58");
    EXPECT_EQ(SerialPowerCode("Morv", "QR-J3"), "");
    EXPECT_EQ(SerialPowerCode("", "QR-AJMini"), "00");
}

} // namespace
