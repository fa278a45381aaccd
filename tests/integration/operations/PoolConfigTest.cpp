/*
 * Tests for pool configuration. They check the JSON text BuildPoolText produces, its worker-suffix
 * modes and escaping, and the default slots. They also cover SendPools against a simulated miner,
 * including the 1023-byte limit, and PoolOperation run through RunOperation over a list with an
 * empty row and an unreachable row. The last test runs the command-line tool against pools saved
 * in an INI file. OnlyFirst enables only slot one, so every other slot renders as kEmpty.
 */
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "OperationsFarm.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "operations/PoolConfig.h"

namespace {

using namespace std::chrono_literals;

// This is the text expected for each disabled slot: empty url, user and pass, whatever the slot
// held.
constexpr const char *kEmpty = "{\"url\":\"\",\"user\":\"\",\"pass\":\"\"}";

// Slot one is enabled (check 1) with the given worker, type and password. The remaining
// kPoolSlotCount - 1 slots are disabled but non-empty, which shows their contents are ignored.
std::vector<PoolSlot> OnlyFirst(std::string worker, int type, std::string password = "x")
{
    std::vector<PoolSlot> slots;
    slots.push_back(
        {1, "stratum+tcp://pool.example.invalid:3333", std::move(worker), std::move(password), type});
    for (int n = 2; n <= kPoolSlotCount; ++n)
        slots.push_back({0, "stratum+tcp://other.example.invalid:3333", "w", "x", 1});
    return slots;
}

TEST(PoolTextTest, SuffixModesAndTheFourObjects)
{
    struct Case {
        int type;
        std::string worker;
        std::string user;
    };
    const Case cases[] = {
        {0, "w", "w.192x168x1x20"},
        {1, "w", "w.0A1B2C3D4E5F"},
        {2, "w", "w"},
        {7, "w", "w"},            // any other TYPE: no suffix
        {0, "", ".192x168x1x20"}, // an empty worker still gets the suffix
    };
    for (const Case &c : cases) {
        // The password "p w" shows that a space passes through unescaped.
        std::string text = BuildPoolText(OnlyFirst(c.worker, c.type, "p w"), "192.168.1.20", "0A1B2C3D4E5F");
        EXPECT_EQ(text, "{\"pools\":[{\"url\":\"stratum+tcp://pool.example.invalid:3333\",\"user\":\"" +
                            c.user + "\",\"pass\":\"p w\"}," + kEmpty + "," + kEmpty + "," + kEmpty + "]}")
            << c.type;
    }
    // Every slot enabled: in slot order, commas between, none after the last.
    std::vector<PoolSlot> all;
    // Type 2 adds no suffix, so each user is the bare worker name.
    for (int n = 1; n <= kPoolSlotCount; ++n)
        all.push_back({1, "u" + std::to_string(n), "w" + std::to_string(n), "p", 2});
    EXPECT_EQ(BuildPoolText(all, "1.2.3.4", ""), "{\"pools\":[{\"url\":\"u1\",\"user\":\"w1\",\"pass\":\"p\"}"
                                                 ",{\"url\":\"u2\",\"user\":\"w2\",\"pass\":"
                                                 "\"p\"},{\"url\":\"u3\",\"user\":\"w3\",\"pass\":\"p\"},{"
                                                 "\"url\":\"u4\",\"user\":\"w4\",\"pass\":\"p\"}]}");
}

TEST(PoolTextTest, EscapesQuotesBackslashesAndControlsOnly)
{
    EXPECT_EQ(JsonEscapeText("a\"b\\c\td\x01é/"), "a\\\"b\\\\c\\td\\u0001é/");
    EXPECT_EQ(JsonEscapeText("plain text 1.2"), "plain text 1.2");
}

TEST(PoolTextTest, DefaultsPointAtNoRealPool)
{
    for (int n = 1; n <= kPoolSlotCount; ++n) {
        PoolSlot slot = DefaultPoolSlot(n);
        EXPECT_EQ(slot.check, 1);
        EXPECT_EQ(slot.type, 1);
        EXPECT_NE(slot.url.find(".invalid:"), std::string::npos) << slot.url;
        EXPECT_EQ(slot.url.rfind("stratum+tcp://", 0), 0u);
    }
}

using CliRun = testsupport::ShellRun;

CliRun RunCli(const testsupport::SandboxDir &dir, const std::string &arguments)
{
    // Stderr is merged into stdout, so run.out holds every line the tool printed.
    std::string line = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") +
                       " --lang en --debug " + arguments + " 2>&1";
    return testsupport::RunShellLine(line);
}

class PoolConfigTest : public OperationsFarm {};

TEST_F(PoolConfigTest, QuoteAndBackslashArriveIntactAndTheLimitHolds)
{
    StartFarm({Miner("127.214.1.1")});
    const std::string password = "pa\"ss\\word";
    // The password holds a quote and a backslash; the farm parsing it back to the same string
    // shows the escaping round-trips through JSON.
    EXPECT_TRUE(SendPools(Context(), OnlyFirst("w", 0, password), "127.214.1.1", ""));
    auto view = m_farm->View("127.214.1.1");
    ASSERT_TRUE(view);
    ASSERT_EQ(view->parsedPools.size(), 4u) << view->poolText;
    EXPECT_EQ(view->parsedPools[0][1], "w.127x214x1x1");
    EXPECT_EQ(view->parsedPools[0][2], password);
    EXPECT_EQ(view->parsedPools[1][0], "");
    EXPECT_TRUE(HasLine("设置设备127.214.1.1矿池成功\r\n", true, false)) << m_log.DebugText();

    // Exactly 1023 bytes go out; one more is refused before anything is sent.
    const std::string base = BuildPoolText(OnlyFirst("", 2, ""), "127.214.1.1", "");
    std::vector<PoolSlot> fits = OnlyFirst(std::string(1023 - base.size(), 'w'), 2, "");
    ASSERT_EQ(BuildPoolText(fits, "127.214.1.1", "").size(), 1023u);
    EXPECT_TRUE(SendPools(Context(), fits, "127.214.1.1", ""));
    EXPECT_EQ(m_farm->View("127.214.1.1")->poolText.size(), 1023u);
    // The event count taken here shows the oversized text never reaches the miner.
    const size_t before = m_farm->EventsFor("127.214.1.1").size();
    std::vector<PoolSlot> tooLong = OnlyFirst(std::string(1024 - base.size(), 'w'), 2, "");
    EXPECT_FALSE(SendPools(Context(), tooLong, "127.214.1.1", ""));
    EXPECT_EQ(m_farm->EventsFor("127.214.1.1").size(), before);
    EXPECT_NE(m_log.DebugText().find("The pool text for 127.214.1.1 is too long"), std::string::npos);
}

TEST_F(PoolConfigTest, WorkerCountsOneSuccessAndOneFailure)
{
    StartFarm({Miner("127.214.2.1")});
    DeviceList list;
    // The empty middle row is never contacted and no miner runs at .9, so the run ends with one
    // success and one failure. The shared MAC becomes the type 1 suffix.
    for (const char *address : {"127.214.2.1", "", "127.214.2.9"}) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = address;
        cells[Col::MacAddr] = "00AABBCCDDEE";
        list.AppendRow(cells);
    }
    std::vector<std::string> status;
    PoolOperation operation(Context(), OnlyFirst("w", 1),
                            [&](const std::string &line) { status.push_back(line); });
    std::atomic<bool> running{true};
    OperationRunResult result = RunOperation(list, operation, running, std::stop_token());
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(PoolOperation::Summary(result.succeeded, result.failed),
              "Success number:1，Failure number:1\r\n");
    // The status callback fires once for each contacted row, before setup starts, and never for
    // the addressless row.
    EXPECT_EQ(status, (std::vector<std::string>{"127.214.2.1:start to set up\r\n",
                                                "127.214.2.9:start to set up\r\n"}));
    EXPECT_EQ(m_farm->View("127.214.2.1")->parsedPools.at(0)[1], "w.00AABBCCDDEE");
    EXPECT_TRUE(HasLine("127.214.2.9 connection failed please check it\r\n", true, true))
        << m_log.DebugText();
}

TEST_F(PoolConfigTest, CliSendsTheSavedPools)
{
    StartFarm({Miner("127.214.3.1"), Miner("127.214.3.2")});
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    std::vector<PoolSlot> slots = OnlyFirst("saved", 0, "q\"x");
    ASSERT_TRUE(WritePoolSlots(IniFile(dir.File("config.ini")), slots));

    CliRun run = RunCli(dir, "pools 127.214.3.1-2");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(m_farm->View("127.214.3.2")->parsedPools.at(0)[1], "saved.127x214x3x2");
    EXPECT_EQ(m_farm->View("127.214.3.2")->parsedPools.at(0)[2], "q\"x");
    EXPECT_NE(run.out.find("Success number:2，Failure number:0"), std::string::npos) << run.out;

    // The exit code is 1 when any miner fails and 2 when no address is given.
    run = RunCli(dir, "pools 127.214.3.1 127.214.3.7");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("127.214.3.7 connection failed please check it"), std::string::npos) << run.out;
    EXPECT_EQ(RunCli(dir, "pools").exitCode, 2);
}

} // namespace
