/*
 * Exercises EvaluateDeviceList, which walks the rows of a DeviceList and fills in aging status,
 * grade, scan time, decoded error code and cell colours. It works from the model, chip counts,
 * running time, hashrate and flags, then returns the counters and stores them in the list. The
 * fixture sets English texts and a fixed clock through EvaluateOptions, and LiveSettings supplies
 * floors and aging time. AddRow sets only the five judgement columns, so each case states just
 * what is judged. Later tests cover offline rows, the probe hook for unrecognised miners, rows
 * added mid-walk, and the parsers for row texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "core/UiLanguage.h"
#include "discovery/Evaluate.h"

namespace {

// The judgement columns of one row as the status query leaves them.
struct RowSpec {
    const char *devType;
    const char *chipNum;
    const char *runningTime;
    const char *hashrate;
    const char *errorCode;
};

// The FixedTime clock as formatted into ScanTime. Only rows whose aging is decided get this stamp.
constexpr const char *kStamp = "2024-03-05 07:08:09";

std::tm FixedTime()
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean 2024 and March.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

class EvaluateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiLanguage(Language::English);
        m_options.localTime = FixedTime;
    }
    // The language is set through a free function rather than the fixture, so it is put back to
    // Chinese after each test.
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    int AddRow(const RowSpec &spec, const char *ip = "127.0.0.1")
    {
        // The No. cell is the row count plus one, so numbering restarts after ClearRows.
        int row = m_list.AppendRow({std::to_string(m_list.RowCount() + 1), ip});
        m_list.SetCell(row, Col::DevType, spec.devType);
        m_list.SetCell(row, Col::ChipNum, spec.chipNum);
        m_list.SetCell(row, Col::RunningTime, spec.runningTime);
        m_list.SetCell(row, Col::Hashrate, spec.hashrate);
        m_list.SetCell(row, Col::ErrorCode, spec.errorCode);
        return row;
    }

    // Collects the columns with a red background, in column order, so a case can compare the whole
    // set at once.
    std::vector<int> RedColumns(int row) const
    {
        std::vector<int> red;
        for (int c = 0; c < kColumnCount; ++c) {
            if (m_list.GetCellStyle(row, c).background == Colours::Red)
                red.push_back(c);
        }
        return red;
    }

    DeviceCounters Evaluate() { return EvaluateDeviceList(m_list, m_live, m_options); }

    DeviceList m_list;
    LiveSettings m_live; // floors at their defaults, AGINGTIME 4
    EvaluateOptions m_options;
};

TEST_F(EvaluateTest, AgingGradesAndErrorCodePerRow)
{
    // One row judged alone. The red field names every column expected red and no others.
    struct Case {
        const char *name;
        RowSpec row;
        const char *agingStat;
        const char *grade;
        bool stamped;
        const char *errorCode;
        Rgb agingColour;
        std::vector<int> red;
    } cases[] = {
        {"QR-A3 below floor after aging",
         {"QR-A3", "72 72 72", "5H10M00S", "60000.0", "0"},
         "Aging Failed",
         "fail",
         true,
         "1000 算力(G) Abnormal ",
         Colours::Red,
         {Col::AgingStat, Col::Hashrate}},
        {"QR-A3 still aging",
         {"QR-A3", "72 72 72", "3H59M00S", "64000.0", "0"},
         "Aging Now",
         "",
         false,
         "0 ",
         Colours::DefaultBackground,
         {}},
        {"QR-A3 a day up, below the threshold",
         {"QR-A3", "72 72 72", "1D02H00M00S", "64000.0", "0"},
         "Aging Success",
         "TD-2",
         true,
         "0 ",
         Colours::Green,
         {}},
        {"QR-A3 low while aging",
         {"QR-A3", "72 72 72", "10M05S", "100.0", "0"},
         "Aging...",
         "",
         false,
         "1000 算力(G) Abnormal ",
         Colours::DefaultBackground,
         {Col::Hashrate}},
        {"QR-J3 fixed limit TD-2",
         {"QR-J3", "", "5H00M00S", "18000.0", "0"},
         "Aging Success",
         "TD-2",
         true,
         "0 ",
         Colours::Green,
         {}},
        {"QR-J3 fixed limit TD-5",
         {"QR-J3", "", "5H00M00S", "15680", "0"},
         "Aging Success",
         "TD-5",
         true,
         "0 ",
         Colours::Green,
         {}},
        {"QR-J1 57 chips: QR4D+ floor 6000",
         {"QR-J1", "57 57 57", "5H00M00S", "6050.0", "0"},
         "Aging Success",
         "TD-2",
         true,
         "0 ",
         Colours::Green,
         {}},
        {"QR-J1 60 chips: 5580 x 6.8 / 6.2",
         {"QR-J1", "60 60 60", "5H00M00S", "6050.0", "0"},
         "Aging Failed",
         "fail",
         true,
         "1000 算力(G) Abnormal ",
         Colours::Red,
         {Col::AgingStat, Col::Hashrate}},
        {"bits 7 and 18",
         {"QR-A3", "72 72", "5H00M00S", "70000.0", "40080"},
         "Aging Failed",
         "fail",
         true,
         "40080 刀数 Abnormal 二维码信息 Abnormal ",
         Colours::Red,
         {Col::AgingStat, Col::BladeNum, Col::QRInfo}},
        {"flags while aging",
         {"QR-A3", "72", "1H00M00S", "70000.0", "100"},
         "Aging...",
         "",
         false,
         "100 芯片数 Abnormal ",
         Colours::DefaultBackground,
         {Col::ChipNum}},
        {"bits 0 and 25 shown in hex only",
         {"QR-A3", "72", "1H00M00S", "70000.0", "2000001"},
         "Aging...",
         "",
         false,
         "2000001 ",
         Colours::DefaultBackground,
         {}},
        {"model in no catalogue entry",
         {"Brand-X", "72", "5H00M00S", "99999999.0", "0"},
         "Aging Failed",
         "fail",
         true,
         "1000 算力(G) Abnormal ",
         Colours::Red,
         {Col::AgingStat, Col::Hashrate}},
        {"garbage flags read as 0",
         {"QR-A3", "72", "5H00M00S", "70000", "zz9 more"},
         "Aging Success",
         "TD-1",
         true,
         "0 ",
         Colours::Green,
         {}},
    };
    // AGINGTIME is 4. Rows under 4 hours get an in-progress text with no grade and no stamp, yet a
    // low hashrate still adds flag 1000 and a red hashrate cell. Past 4 hours a row fails on a low
    // hashrate or on flags; for example, QR-A3 at 60000 after 5h10m is under the 63000 floor. A
    // model in no entry fails even at 99999999. Flag texts keep the hex value and a trailing
    // blank, name known bits in Chinese followed by "Abnormal", and leave bits 0 and 25
    // uncaptioned.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_list.ClearRows();
        int row = AddRow(c.row);
        // Emptied first, so any stamp can only come from this evaluation.
        m_list.SetCell(row, Col::ScanTime, "");
        Evaluate();
        EXPECT_EQ(m_list.GetCell(row, Col::AgingStat), c.agingStat);
        EXPECT_EQ(m_list.GetCell(row, Col::GradeIn), c.grade);
        EXPECT_EQ(m_list.GetCell(row, Col::ScanTime), c.stamped ? kStamp : "");
        EXPECT_EQ(m_list.GetCell(row, Col::ErrorCode), c.errorCode);
        EXPECT_EQ(m_list.GetCellStyle(row, Col::AgingStat).background, c.agingColour);
        EXPECT_EQ(RedColumns(row), c.red);
    }
}

TEST_F(EvaluateTest, ChineseTexts)
{
    SetUiLanguage(Language::Chinese);
    int failed = AddRow({"QR-A3", "72 72", "5H00M00S", "70000.0", "40080"});
    int aging = AddRow({"QR-A3", "72 72 72", "1H00M00S", "70000.0", "0"});
    int passed = AddRow({"QR-A3", "72 72 72", "5H00M00S", "70000.0", "0"});
    Evaluate();
    // In Chinese the caption joins straight to 异常, with no "Abnormal" and no blank between them.
    EXPECT_EQ(m_list.GetCell(failed, Col::ErrorCode), "40080 刀数异常 二维码信息异常 ");
    EXPECT_EQ(m_list.GetCell(failed, Col::AgingStat), "老化失败");
    EXPECT_EQ(m_list.GetCell(aging, Col::AgingStat), "老化中");
    EXPECT_EQ(m_list.GetCell(passed, Col::AgingStat), "老化成功");
    EXPECT_EQ(m_list.GetCounterCaptions().total, "总数（3）");
}

TEST_F(EvaluateTest, OfflineRowsAreCountedAndLeftAlone)
{
    // These hashrate texts give no positive finite number: zero, empty, negative, non-numeric,
    // NaN, infinity and the overflowing 1e400. All of them count as offline.
    const char *offline[] = {"0.0", "", "-5", "abc", "nan", "inf", "1e400"};
    for (const char *rate : offline) {
        SCOPED_TRACE(rate);
        m_list.ClearRows();
        int row = AddRow({"QR-A3", "72", "5H00M00S", rate, "40080"});
        // A sentinel status shows that offline rows are not rewritten: status, flags and colours
        // stay as they were.
        m_list.SetCell(row, Col::AgingStat, "before");
        DeviceCounters counters = Evaluate();
        EXPECT_EQ(counters.offline, 1);
        EXPECT_EQ(counters.normal, 0);
        EXPECT_EQ(m_list.GetCell(row, Col::AgingStat), "before");
        EXPECT_EQ(m_list.GetCell(row, Col::ErrorCode), "40080");
        EXPECT_TRUE(RedColumns(row).empty());
    }
}

TEST_F(EvaluateTest, CountersAndCaptionsAfterAnEvaluation)
{
    AddRow({"QR-A3", "72", "5H00M00S", "70000", "0"});     // normal
    AddRow({"QR-A3", "72", "5H00M00S", "70000", "40080"}); // abnormal flags, not low: normal count
    AddRow({"QR-A3", "72", "5H00M00S", "100", "0"});       // low
    AddRow({"QR-A3", "72", "5H00M00S", "0.0", "0"});       // offline
    AddRow({"UNKOWN", "", "", "", "0"});                   // silent command port: offline
    AddRow({"UnKnown Type", "", "3M00S", "", ""});         // fallback row, no probe: offline
    m_list.SetCellColour(3, Col::PLL, Colours::Red);       // stale colour from an earlier run
    DeviceCounters counters = Evaluate();
    EXPECT_EQ(counters.total, 6);
    EXPECT_EQ(counters.normal, 2);
    EXPECT_EQ(counters.low, 1);
    EXPECT_EQ(counters.offline, 3);
    // The counters are also kept in the list, which builds the captions from them.
    EXPECT_EQ(m_list.GetCounters().offline, 3);
    CounterCaptions captions = m_list.GetCounterCaptions();
    EXPECT_EQ(captions.total, "TotalNum(6)");
    EXPECT_EQ(captions.normal, "NormalNum(2)");
    EXPECT_EQ(captions.low, "LowHahrate(1)");
    EXPECT_EQ(captions.offline, "Offline(3)");
    // Evaluation resets colours left by an earlier run, even on a row it then treats as offline.
    EXPECT_EQ(m_list.GetCellStyle(3, Col::PLL).background, Colours::DefaultBackground);

    m_list.ClearRows();
    counters = Evaluate();
    // An empty list gives all-zero counters.
    EXPECT_EQ(counters.total + counters.normal + counters.low + counters.offline, 0);
}

TEST_F(EvaluateTest, ProbeGivesUnrecognisedMinersAHint)
{
    struct Case {
        Language language;
        const char *devType;
        std::string output;
        const char *errorCode;
    } cases[] = {
        {Language::English, "UnKnown Type", "", "Error file not found!"},
        {Language::English, "UnKnown Type", "CAT: can't open '/root/error.txt'", "Error file not found!"},
        {Language::English, "UnKnown Type", "No chips found\r\n", "No chips found"},
        {Language::Chinese, "未知型号", "No chips found\n", "未发现可用芯片，请检查通信线"},
        {Language::Chinese, "未知型号", "Read voltage error value; No chips",
         "电源电压读取失败，请尝试断电重启"},
        {Language::Chinese, "未知型号", "DNS problem", "DNS解析失败，请检查路由器配置"},
        {Language::Chinese, "未知型号", "fan stalled\nline 2", "fan stalled line 2"},
        {Language::Chinese, "未知型号", "\n", "Error file not found!"},
    };
    std::vector<std::string> asked;
    // Only the exact fallback model names are probed, once per row, and the output becomes the
    // error code. Empty output or a missing error file gives "Error file not found!". In Chinese
    // mode, known messages map to a hint, and text holding both the voltage and the chips message
    // gets the voltage hint. Other text has its line breaks turned into blanks and trailing ones
    // dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        SetUiLanguage(c.language);
        m_list.ClearRows();
        asked.clear();
        int row = AddRow({c.devType, "", "1H00M00S", "", "0"}, "127.0.0.9");
        std::string output = c.output;
        m_options.probe = [&](const std::string &ip) {
            asked.push_back(ip);
            return output;
        };
        DeviceCounters counters = Evaluate();
        EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.9"});
        EXPECT_EQ(m_list.GetCell(row, Col::ErrorCode), c.errorCode);
        // A probed row gets no aging status and still counts as offline.
        EXPECT_EQ(m_list.GetCell(row, Col::AgingStat), "");
        EXPECT_EQ(counters.offline, 1);
        EXPECT_EQ(counters.normal, 0);
    }
}

// UNKOWN is judged without a probe, and as an offline row its "0" keeps no trailing blank.
TEST_F(EvaluateTest, ProbeSkipsRecognisedAndSilentMiners)
{
    int calls = 0;
    m_options.probe = [&](const std::string &) {
        ++calls;
        return std::string("No chips");
    };
    AddRow({"UNKOWN", "", "", "", "0"});
    AddRow({"QR-A3", "72", "5H00M00S", "70000", "0"});
    Evaluate();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m_list.GetCell(0, Col::ErrorCode), "0");
}

TEST_F(EvaluateTest, RowsAddedDuringTheWalkAreJudged)
{
    AddRow({"UnKnown Type", "", "", "", ""});
    // The walk has to pick up rows appended while it runs. The QR-A3 row added from inside the
    // probe is judged, fails low and is counted.
    m_options.probe = [&](const std::string &) {
        // A query that finishes late appends its row while the evaluation walks the list.
        if (m_list.RowCount() == 1)
            AddRow({"QR-A3", "72", "5H00M00S", "100", "0"});
        return std::string();
    };
    DeviceCounters counters = Evaluate();
    EXPECT_EQ(counters.total, 2);
    EXPECT_EQ(counters.low, 1);
    EXPECT_EQ(m_list.GetCell(1, Col::AgingStat), "Aging Failed");
}

TEST_F(EvaluateTest, ReEvaluationFollowsTheCurrentFloor)
{
    int row = AddRow({"QR-A3", "72", "5H00M00S", "60000", "0"});
    EXPECT_EQ(Evaluate().low, 1);
    ASSERT_EQ(m_list.GetCell(row, Col::ErrorCode), "1000 算力(G) Abnormal ");

    // Floors are read on each evaluation. At 50000 the same 60000 row turns normal, its flag text
    // becomes "0 ", its red cells clear and it grades TD-1.
    m_live.floors[Floor::QRA3] = 50000;
    DeviceCounters counters = Evaluate();
    EXPECT_EQ(counters.low, 0);
    EXPECT_EQ(counters.normal, 1);
    EXPECT_EQ(m_list.GetCell(row, Col::ErrorCode), "0 ");
    EXPECT_EQ(m_list.GetCell(row, Col::AgingStat), "Aging Success");
    EXPECT_EQ(m_list.GetCell(row, Col::GradeIn), "TD-1");
    EXPECT_TRUE(RedColumns(row).empty());
}

TEST_F(EvaluateTest, AgingTimeAndTdOneLowestComeFromTheCaller)
{
    // AGINGTIME 6 keeps a 5h59m row aging, and a tdOneLowest.g1Max of 61 makes a G1Max at 60 grade
    // TD-2.
    m_live.agingTime = 6.0f;
    int aging = AddRow({"QR-A3", "72", "5H59M00S", "70000", "0"});
    int g1 = AddRow({"QR-G1Max", "108", "7H00M00S", "60", "0"});
    m_options.tdOneLowest.g1Max = 61;
    Evaluate();
    EXPECT_EQ(m_list.GetCell(aging, Col::AgingStat), "Aging Now");
    EXPECT_EQ(m_list.GetCell(g1, Col::GradeIn), "TD-2");
}

TEST(EvaluateFields, ReadingRowTexts)
{
    struct Flags {
        const char *text;
        uint32_t value;
    } flags[] = {
        {"0", 0},
        {"40080", 0x40080},
        {"40080 刀数 Abnormal", 0x40080},
        {"  1000", 0x1000},
        {"0x80", 0x80},
        {"ffffffff", 0xffffffff},
        {"1ffffffff", 0},
        {"-1", 0},
        {"Error file not found!", 0},
        {"", 0},
        {"12g4", 0},
    };
    // Flags are a leading hex word after optional blanks, with or without 0x. The result is 0 when
    // the word goes past 32 bits, carries a sign, or holds a non-hex character as in "12g4".
    for (const Flags &f : flags)
        EXPECT_EQ(ParseProblemFlags(f.text), f.value) << f.text;

    struct Chips {
        const char *text;
        int value;
    } chips[] = {{"", 0}, {"57 60 58", 60}, {"x 57 y", 57}, {"-3", 0}, {"99999999999999999999 7", 7}};
    // Takes the largest word that reads as a non-negative integer, skipping text, negatives and
    // the overflowing number.
    for (const Chips &c : chips)
        EXPECT_EQ(ParseMaxChips(c.text), c.value) << c.text;

    struct Uptime {
        const char *text;
        float hours;
    } uptimes[] = {
        {"5H10M00S", 5.0f + 10.0f / 60},
        {"1D02H00M00S", 24},
        {"D5H", 0},
        {"10M05S", 10.0f / 60},
        {"59S", 0},
        {"", 0},
        {"garbage", 0},
        {"2H", 2},
        {"1e30H", 1e30f},
    };
    // As the table shows, a day part gives 24 and the hours after it are not added, so
    // "1D02H00M00S" gives 24 rather than 26. Seconds are ignored, and "D5H" with no leading number
    // gives 0.
    for (const Uptime &u : uptimes)
        EXPECT_FLOAT_EQ(ParseUptimeHours(u.text), u.hours) << u.text;

    // ParseDecimal skips leading blanks, takes a sign, stops at trailing text, and gives 0 for NaN
    // and out-of-range values.
    EXPECT_DOUBLE_EQ(ParseDecimal(" 123.5G"), 123.5);
    EXPECT_DOUBLE_EQ(ParseDecimal("+7"), 7);
    EXPECT_DOUBLE_EQ(ParseDecimal("nan"), 0);
    EXPECT_DOUBLE_EQ(ParseDecimal("1e400"), 0);
}

TEST(EvaluateFields, EvaluationTimeFormat)
{
    EXPECT_EQ(FormatEvaluationTime(FixedTime()), kStamp);
}

} // namespace
