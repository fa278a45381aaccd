// farmpilot-cli scan as a process against an in-process farm.

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "DiscoveryFarm.h"
#include "core/FieldSplit.h"

namespace {

using CliRun = testsupport::ShellRun;

// Runs the CLI with standard error folded away into a file of the sandbox.
CliRun RunCli(const std::string &arguments, const testsupport::SandboxDir &sandbox)
{
    std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + sandbox.File("config.ini") + " " +
                          arguments + " 2>" + sandbox.File("stderr.txt");
    return testsupport::RunShellLine(command);
}

class ScanCommand : public DiscoveryFarm {
protected:
    testsupport::SandboxDir m_sandbox;
};

TEST_F(ScanCommand, PrintsTheListAsCsvOrJsonAndTheCountersOnStandardError)
{
    StartFarm({Miner("127.66.40.1"), Miner("127.66.40.2", "QR-A1+"), Miner("127.66.40.3")});
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    CliRun csv = RunCli("--lang en --local-address 127.66.40.254 scan 127.66.40.1-4", m_sandbox);
    ASSERT_EQ(csv.exitCode, 0) << m_sandbox.Read("stderr.txt");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < csv.out.size();) {
        std::size_t end = csv.out.find('\n', at);
        lines.push_back(csv.out.substr(at, end - at));
        at = end == std::string::npos ? csv.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << csv.out;
    EXPECT_EQ(lines[0].rfind("No.,IPAddr,Version", 0), 0u) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 24) << lines[i];
    std::string err = m_sandbox.Read("stderr.txt");
    EXPECT_NE(err.find("TotalNum(3)"), std::string::npos) << err;
    EXPECT_NE(err.find("3 devices were found"), std::string::npos) << err;

    CliRun json =
        RunCli("--lang en --local-address 127.66.40.254 scan --model QR-A1+ --json 127.66.40.1-4", m_sandbox);
    ASSERT_EQ(json.exitCode, 0) << m_sandbox.Read("stderr.txt");
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(json.out, root)) << json.out;
    ASSERT_TRUE(root.isArray());
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0u]["IPAddr"].asString(), "127.66.40.2");
}

TEST_F(ScanCommand, BadInputGetsAClearMessage)
{
    m_sandbox.Write("config.ini", "");
    struct Row {
        const char *arguments;
        int exitCode;
        const char *message;
    };
    static const Row rows[] = {
        {"--lang en --local-address 300.1.2.3 scan 127.66.41.1-2", 2, "not an IPv4 address"},
        {"--lang en --local-address 127.66.41.254 scan --model", 2, "--model needs"},
        {"--lang en --local-address 127.66.41.254 scan --bogus", 2, "unknown option"},
        {"--lang en --local-address 127.66.41.254 scan", 1, "Please add network segment"},
        // Every range refused: nothing was scanned, a usage error. Some refused: the rest
        // is scanned and the run still fails.
        {"--lang en --local-address 127.66.41.254 scan 127.66.41.5-1", 2, "Range 127.66.41.5-1 skipped"},
        {"--lang en --local-address 127.66.41.254 scan 127.0.0.300 1.2.3", 2, "Range 1.2.3 skipped"},
        {"--lang en --local-address 127.66.41.254 scan 127.66.41.1-2 127.0.0.300", 1,
         "Range 127.0.0.300 skipped"},
        {"--lang en --local-address \"\" scan 127.66.41.1-3", 0, "0 devices were found"},
    };
    for (const Row &row : rows) {
        CliRun run = RunCli(row.arguments, m_sandbox);
        std::string err = m_sandbox.Read("stderr.txt");
        EXPECT_EQ(run.exitCode, row.exitCode) << row.arguments << "\n" << err;
        EXPECT_NE(err.find(row.message), std::string::npos) << row.arguments << "\n" << err;
    }
}

// One miner whose reply passes the JSON library's nesting limit costs its own row only;
// the program lives on and reports the other 253.
TEST_F(ScanCommand, OneDeepReplyCostsOnlyItsOwnRow)
{
    std::vector<minersim::MinerSpec> miners;
    for (int host = 1; host <= 254; ++host)
        miners.push_back(Miner("127.66.43." + std::to_string(host)));
    minersim::MinerSpec &deep = miners[76];
    deep.jsonFault = minersim::Fault::Deep;
    deep.serviceFault = minersim::Fault::Refuse;
    StartFarm(miners);
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=1000\r\n");
    CliRun run = RunCli("--lang en --local-address 127.66.43.254 scan 127.66.43.1-254", m_sandbox);
    std::string err = m_sandbox.Read("stderr.txt");
    ASSERT_EQ(run.exitCode, 0) << err;
    EXPECT_NE(err.find("253 devices were found"), std::string::npos) << err;
    EXPECT_EQ(run.out.find("127.66.43.77,"), std::string::npos);
    EXPECT_NE(run.out.find("127.66.43.78,"), std::string::npos);
    EXPECT_FALSE(m_farm->EventsFor("127.66.43.77").empty());
}

// A miner's name and version that try to forge a row and drive the terminal arrive as one
// clean cell each: no control characters, and in CSV no comma of their own.
TEST_F(ScanCommand, MinerTextCannotForgeRowsOrEscapeCodes)
{
    minersim::MinerSpec hostile = Miner("127.66.44.1");
    hostile.name = "evil,\r\n9,127.66.44.9,,,,,,,,UnKnown Type\r\n\x1b[31mred";
    hostile.version = "V1\x1b]0;title\x07,\n";
    StartFarm({hostile});
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    const std::string scan = "--lang en --local-address 127.66.44.254 scan 127.66.44.1-2";
    CliRun csv = RunCli(scan, m_sandbox);
    ASSERT_EQ(csv.exitCode, 0) << m_sandbox.Read("stderr.txt");
    ASSERT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2) << csv.out;
    std::string row = csv.out.substr(csv.out.find('\n') + 1);
    row.pop_back();
    std::vector<std::string> cells = SplitFields(row, ',');
    ASSERT_EQ(cells.size(), std::size_t(kColumnCount)) << row;
    EXPECT_EQ(cells[Col::MachineName], "evil;9;127.66.44.9;;;;;;;;UnKnown Type[31mred");
    EXPECT_EQ(cells[Col::Version], "V1]0;title;");
    EXPECT_EQ(std::count_if(csv.out.begin(), csv.out.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }),
              0);

    CliRun json = RunCli(scan + " --json", m_sandbox);
    ASSERT_EQ(json.exitCode, 0) << m_sandbox.Read("stderr.txt");
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(json.out, root)) << json.out;
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0u]["MachineName"].asString(), "evil,9,127.66.44.9,,,,,,,,UnKnown Type[31mred");
}

// A /24 of miners that each answer devs with 600 KB of valid JSON (300000 numbers): such
// replies are refused unparsed, and no more than a few parsed trees ever exist at once,
// so the scan's memory follows its reply buffers. The address-space limit turns a
// regression into a failure instead of a swapping machine.
TEST_F(ScanCommand, FatRepliesFromAWholeSegmentStayWithinTheMemoryBound)
{
    if (!testsupport::kAddressSpaceLimitWorks)
        GTEST_SKIP() << "the sanitizer reserves the address space this test limits";
    std::vector<minersim::MinerSpec> miners;
    for (int host = 1; host <= 254; ++host) {
        miners.push_back(Miner("127.66.45." + std::to_string(host)));
        miners.back().jsonFault = minersim::Fault::Fat;
        miners.back().jsonFaultCommand = "devs";
    }
    StartFarm(miners);
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=1000\r\n");
    testsupport::ProcessRun run = testsupport::RunProcessWithAddressSpaceLimit(
        {FARMPILOT_CLI_PATH, "--config", m_sandbox.File("config.ini"), "--lang", "en", "--local-address",
         "127.66.45.254", "scan", "127.66.45.1-254"},
        std::size_t(1536) << 20, m_sandbox.File("out.txt"), m_sandbox.File("stderr.txt"));
    std::string err = m_sandbox.Read("stderr.txt");
    ASSERT_EQ(run.exitCode, 0) << err;
    EXPECT_NE(err.find("254 devices were found"), std::string::npos) << err;
    EXPECT_LT(run.maxRssKb, 600 * 1024);
    std::printf("peak resident size of the scan: %ld MB\n", run.maxRssKb / 1024);
}

} // namespace
