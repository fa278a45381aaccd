// The status query against simulated miners over real loopback sockets.

#include <gtest/gtest.h>

#include "DiscoveryFarm.h"
#include "core/UiLanguage.h"

namespace {

// Adds nothing to DiscoveryFarm, so these tests get their own suite name; each one starts its own
// miners with StartFarm and reads the rows the queries append to m_list.
class StatusQuery : public DiscoveryFarm {};

TEST_F(StatusQuery, HealthyThreeBoardMinerFillsItsRow)
{
    // The English UI language fixes the wording expected in the State cell below.
    SetUiLanguage(Language::English);
    minersim::MinerSpec spec = Miner("127.66.1.10", "QR-A3");
    spec.name = "rack1-07";
    StartFarm({spec});
    // Row numbering restarts here so that the No cell of the single row reads "1".
    m_list.ResetRowNumber();
    // Each target is the address, an empty second field and an empty callback; the neighbour
    // lookup test at the end passes a real callback in the third place.
    QueryMiner(Context(), {"127.66.1.10", "", {}});
    std::vector<std::string> row = OnlyRow();
    // This is an ASSERT so that the indexing below never runs on a short or empty row.
    ASSERT_EQ(row.size(), static_cast<size_t>(kColumnCount));
    // The simulator chooses the MAC, so the expected value is read back from its own view of the
    // miner.
    std::optional<minersim::MinerView> view = m_farm->View("127.66.1.10");
    ASSERT_TRUE(view);
    EXPECT_EQ(row[Col::No], "1");
    EXPECT_EQ(row[Col::IPAddr], "127.66.1.10");
    EXPECT_EQ(row[Col::BladeNum], "3(1 2 3)");
    EXPECT_EQ(row[Col::State], "Mining...");
    EXPECT_EQ(row[Col::ChipNum], "57 57 57");
    EXPECT_EQ(row[Col::Algorithm], "SHA256");
    EXPECT_EQ(row[Col::MacAddr], view->mac);
    EXPECT_EQ(row[Col::MachineName], "rack1-07");
    EXPECT_EQ(row[Col::ErrorCode], "0");
    EXPECT_FALSE(row[Col::Hashrate].empty());
    EXPECT_FALSE(row[Col::RunningTime].empty());
    // Three boards: the fourth temperature reading is not shown.
    EXPECT_EQ(std::count(row[Col::Temp].begin(), row[Col::Temp].end(), ' '), 3) << row[Col::Temp];
    // rfind with position 0 can only match at the start, so this checks that DevType begins with
    // the model name and lets any suffix follow it.
    EXPECT_EQ(row[Col::DevType].rfind("QR-A3", 0), 0u);
}

TEST_F(StatusQuery, ModelFilterNeedsTheWholeModelName)
{
    // The model "QR-A1+" contains "QR-A1", which makes the first filter below a substring that is
    // still rejected.
    StartFarm({Miner("127.66.2.10", "QR-A1+")});
    struct Row {
        const char *filter;
        bool row;
    };
    // The filter must occur in the model as written, and then equal it ignoring case.
    static const Row rows[] = {
        {"QR-A1", false}, {"QR-A1+", true}, {"qr-a1+", false}, {"QR-E3", false}, {"all", true}};
    // Clearing the rows and the numbering on each pass makes RowCount reflect only the current
    // filter; "all" accepts the miner whatever its model.
    for (const Row &row : rows) {
        m_list.ClearRows();
        m_list.ResetRowNumber();
        QueryMiner(Context(row.filter), {"127.66.2.10", "", {}});
        EXPECT_EQ(m_list.RowCount(), row.row ? 1 : 0) << row.filter;
    }
}

TEST_F(StatusQuery, ChainSerialProblemsShowInTheErrorCode)
{
    // Both serial faults are expected to give the same error code on their rows.
    minersim::MinerSpec malformed = Miner("127.66.3.10");
    malformed.abnormal = minersim::Abnormal::MalformedSerial;
    minersim::MinerSpec missing = Miner("127.66.3.11");
    missing.abnormal = minersim::Abnormal::MissingSerial;
    StartFarm({malformed, missing});
    m_list.ResetRowNumber();
    QueryMiner(Context(), {"127.66.3.10", "", {}});
    QueryMiner(Context(), {"127.66.3.11", "", {}});
    ASSERT_EQ(m_list.RowCount(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(m_list.GetCell(row, Col::ErrorCode), "40000") << m_list.GetCell(row, Col::IPAddr);
    // The missing-serial miner was queried second, so its row has index 1.
    std::string missingSerials = m_list.GetCell(1, Col::QRInfo);
    EXPECT_EQ(missingSerials.rfind("Null ", 0), 0u) << missingSerials;
}

TEST_F(StatusQuery, ServicePortFallbackInBothLanguages)
{
    minersim::MinerSpec spec = Miner("127.66.4.10");
    // The command port refuses, so every cell checked below must come from the device service:
    // name, MAC, version and running time, while BladeNum stays empty.
    spec.jsonFault = minersim::Fault::Refuse;
    spec.name = "rack4-10";
    spec.version = "fw-2.1";
    StartFarm({spec});
    std::optional<minersim::MinerView> view = m_farm->View("127.66.4.10");
    ASSERT_TRUE(view);
    struct Row {
        Language language;
        const char *model;
    };
    // Only the unknown-model text in DevType follows the UI language; the other cells are expected
    // to be identical in both passes.
    static const Row rows[] = {{Language::English, "UnKnown Type"}, {Language::Chinese, "未知型号"}};
    for (const Row &row : rows) {
        SetUiLanguage(row.language);
        m_list.ClearRows();
        m_list.ResetRowNumber();
        QueryMiner(Context(), {"127.66.4.10", "", {}});
        std::vector<std::string> cells = OnlyRow();
        ASSERT_FALSE(cells.empty());
        EXPECT_EQ(cells[Col::DevType], row.model);
        EXPECT_EQ(cells[Col::MachineName], "rack4-10");
        EXPECT_EQ(cells[Col::MacAddr], view->mac);
        EXPECT_EQ(cells[Col::Version], "fw-2.1");
        EXPECT_FALSE(cells[Col::RunningTime].empty());
        EXPECT_EQ(cells[Col::BladeNum], "");
    }
    // Checked once after both passes: the log holds the Chinese connection-failure message for
    // this address.
    EXPECT_TRUE(m_log.Contains("连接127.66.4.10挖矿程序失败"));

    // With a model filter the miner is reported as unknown and left out.
    m_list.ClearRows();
    QueryMiner(Context("QR-A3"), {"127.66.4.10", "", {}});
    EXPECT_EQ(m_list.RowCount(), 0);
    EXPECT_TRUE(m_log.Contains("设备127.66.4.10型号未知，不添加至设备列表"));
}

TEST_F(StatusQuery, SilentCommandPortWithoutServiceGivesAnUnkownRow)
{
    minersim::MinerSpec spec = Miner("127.66.5.10");
    // The command port accepts but never answers, and the service port refuses, so neither source
    // can supply a model.
    spec.jsonFault = minersim::Fault::Silent;
    spec.serviceFault = minersim::Fault::Refuse;
    StartFarm({spec});
    QueryContext context = Context();
    // A short exchange deadline keeps the silent command port from holding the query for the
    // context's default time.
    context.exchangeDeadline = std::chrono::milliseconds(300);
    m_list.ResetRowNumber();
    QueryMiner(context, {"127.66.5.10", "", {}});
    std::vector<std::string> row = OnlyRow();
    ASSERT_FALSE(row.empty());
    // This fallback text differs from the "UnKnown Type" seen when the service port answers.
    EXPECT_EQ(row[Col::DevType], "UNKOWN");
    EXPECT_TRUE(m_log.Contains("接收设备127.66.5.10 devs命令结果出错"));
    EXPECT_TRUE(m_log.Contains("连接设备127.66.5.10超时!"));

    m_list.ClearRows();
    // A model filter drops this unknown row as well, so no row is added.
    context.modelFilter = "QR-A3";
    QueryMiner(context, {"127.66.5.10", "", {}});
    EXPECT_EQ(m_list.RowCount(), 0);
}

TEST_F(StatusQuery, BadRepliesFallBackWithoutCrashing)
{
    SetUiLanguage(Language::English);
    struct Row {
        const char *address;
        minersim::Fault fault;
        const char *logged;
    };
    // Every fault except Close is expected to log a devs parse failure; Close logs the receive
    // error for the devs reply instead.
    static const Row rows[] = {
        {"127.66.6.10", minersim::Fault::Huge, "parse devs"},
        {"127.66.6.11", minersim::Fault::Garbage, "parse devs"},
        {"127.66.6.12", minersim::Fault::ShortReply, "parse devs"},
        {"127.66.6.13", minersim::Fault::Close, "devs命令结果出错"},
        {"127.66.6.14", minersim::Fault::Deep, "parse devs"},
        {"127.66.6.15", minersim::Fault::Fat, "parse devs"},
    };
    // All six miners run in one farm, and each pass below queries only its own address.
    std::vector<minersim::MinerSpec> miners;
    for (const Row &row : rows) {
        minersim::MinerSpec spec = Miner(row.address);
        spec.jsonFault = row.fault;
        miners.push_back(spec);
    }
    StartFarm(miners);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        m_list.ClearRows();
        m_list.ResetRowNumber();
        // The log is cleared on each pass, so Contains sees only this miner's messages, and
        // DebugText shows them when the check fails.
        m_log.Clear();
        QueryMiner(Context(), {row.address, "", {}});
        EXPECT_TRUE(m_log.Contains(row.logged)) << m_log.DebugText();
        ASSERT_EQ(m_list.RowCount(), 1);
        // Whatever the fault, a row is still added, carrying the English unknown-model text.
        EXPECT_EQ(m_list.GetCell(0, Col::DevType), "UnKnown Type");
    }
}

// A summary or power reply that does not parse costs only its own values: the row keeps
// what devs said.
TEST_F(StatusQuery, HostileSummaryAndPowerRepliesCostOnlyTheirOwnValues)
{
    SetUiLanguage(Language::English);
    minersim::MinerSpec deepSummary = Miner("127.66.9.10");
    deepSummary.jsonFault = minersim::Fault::Deep;
    // jsonFaultCommand confines the fault to that one command, so devs still answers normally, as
    // the comment above relies on.
    deepSummary.jsonFaultCommand = "summary";
    minersim::MinerSpec fatPower = Miner("127.66.9.11");
    fatPower.jsonFault = minersim::Fault::Fat;
    fatPower.jsonFaultCommand = "pgawarnstatus";
    minersim::MinerSpec deepPower = Miner("127.66.9.12");
    deepPower.jsonFault = minersim::Fault::Deep;
    deepPower.jsonFaultCommand = "pgawarnstatus";
    StartFarm({deepSummary, fatPower, deepPower});
    m_list.ResetRowNumber();
    for (const char *address : {"127.66.9.10", "127.66.9.11", "127.66.9.12"})
        QueryMiner(Context(), {address, "", {}});
    ASSERT_EQ(m_list.RowCount(), 3);
    // The power pass runs once, after all three rows exist, and writes into those existing rows.
    QueryPowerConsumption(Context());
    for (int row = 0; row < 3; ++row) {
        std::string address = m_list.GetCell(row, Col::IPAddr);
        SCOPED_TRACE(address);
        EXPECT_EQ(m_list.GetCell(row, Col::DevType), "QR-A3");
        EXPECT_EQ(m_list.GetCell(row, Col::State), "Mining...");
        if (address == "127.66.9.10") {
            EXPECT_EQ(m_list.GetCell(row, Col::Algorithm), ""); // the summary did not parse
            EXPECT_FALSE(m_list.GetCell(row, Col::PowerConsumption).empty());
        } else {
            EXPECT_FALSE(m_list.GetCell(row, Col::Algorithm).empty());
            EXPECT_EQ(m_list.GetCell(row, Col::PowerConsumption), "");
        }
    }
}

TEST_F(StatusQuery, TricklingReplyIsCutByTheExchangeDeadline)
{
    SetUiLanguage(Language::English);
    minersim::MinerSpec spec = Miner("127.66.7.10");
    spec.jsonFault = minersim::Fault::Split;
    StartFarm({spec}, 400);
    QueryContext context = Context();
    // A 700 ms cap on each exchange cuts the trickled reply before it is complete, which is why a
    // devs parse failure is expected in the log.
    context.exchangeDeadline = std::chrono::milliseconds(700);
    auto start = std::chrono::steady_clock::now();
    QueryMiner(context, {"127.66.7.10", "", {}});
    auto took = std::chrono::steady_clock::now() - start;
    // Unbounded, two attempts of five pieces 400 ms apart would take over three seconds.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // At least one logged line has to name the miner's address.
    EXPECT_NE(m_log.DebugText().find("127.66.7.10"), std::string::npos);
    EXPECT_TRUE(m_log.Contains("parse devs")) << m_log.DebugText();
}

TEST_F(StatusQuery, PowerPassFillsEachRowWithItsOwnFigure)
{
    // The second miner reports a different model, so the power pass covers two models at once.
    StartFarm({Miner("127.66.8.10"), Miner("127.66.8.11", "QR-A3Mini")});
    m_list.ResetRowNumber();
    QueryMiner(Context(), {"127.66.8.10", "", {}});
    QueryMiner(Context(), {"127.66.8.11", "", {}});
    // AppendRow returns the new row's index; the row holds only the No and IP cells.
    int silent = m_list.AppendRow({"3", "127.66.8.99"}); // nothing listens there
    QueryPowerConsumption(Context());
    for (int row = 0; row < 2; ++row) {
        std::string power = m_list.GetCell(row, Col::PowerConsumption);
        // At least one character of figure plus the trailing space.
        ASSERT_GE(power.size(), 2u);
        EXPECT_EQ(power.back(), ' ');
        EXPECT_EQ(power.find(' '), power.size() - 1) << power; // one figure, not two
    }
    // An address that does not answer leaves the cell empty rather than filling it with an error
    // text.
    EXPECT_EQ(m_list.GetCell(silent, Col::PowerConsumption), "");
}

TEST_F(StatusQuery, NeighbourLookupIsAskedAgainWhenTheMinerNamesNoMac)
{
    // A refused command port and a silent service leave the query with no MAC from the miner
    // itself.
    minersim::MinerSpec spec = Miner("127.66.9.10");
    spec.jsonFault = minersim::Fault::Refuse;
    spec.serviceFault = minersim::Fault::Silent;
    StartFarm({spec});
    int asked = 0;
    m_list.ResetRowNumber();
    // The callback counts its calls and returns a MAC in lower case without separators.
    QueryMiner(Context(), {"127.66.9.10", "", [&asked] {
                               ++asked;
                               return std::string("0a0b0c0d0e0f");
                           }});
    EXPECT_EQ(asked, 1);
    // The looked-up MAC is shown in upper case.
    EXPECT_EQ(m_list.GetCell(0, Col::MacAddr), "0A0B0C0D0E0F");
}

} // namespace
