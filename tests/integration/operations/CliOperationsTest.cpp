#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "OperationsFarm.h"

namespace {

using CliRun = testsupport::ShellRun;

// Runs farmpilot-cli in English with standard error folded into the captured output.
// `shellTail` follows the command in the shell line (to interrupt it, for example).
CliRun RunCli(const testsupport::SandboxDir &dir, const std::string &arguments,
              const std::string &shellTail = {})
{
    std::string line = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") +
                       " --lang en " + arguments + " 2>&1 " + shellTail;
    return testsupport::RunShellLine(line);
}

class CliOperationsTest : public OperationsFarm {
protected:
    void SetUp() override
    {
        OperationsFarm::SetUp();
        m_dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\nAGING=0\r\n");
    }
    testsupport::SandboxDir m_dir;
};

TEST_F(CliOperationsTest, TargetsFromAddressesRangesAndListFiles)
{
    StartFarm(Miners("127.77.30", 6));
    // A list as `scan` prints it: header line, then the 25 cells of each row.
    std::string list = "No.,IPAddr" + std::string(23, ',') + "\n";
    list += "1,127.77.30.5" + std::string(23, ',') + "\n";
    list += "2," + std::string(24, ',') + "\n"; // no address: skipped
    list += "3,127.77.30.6" + std::string(23, ',') + "\n";
    m_dir.Write("list.csv", list);

    CliRun run = RunCli(m_dir, "exec ls 127.77.30.1 127.77.30.2-4 --list " + m_dir.File("list.csv"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (int i = 1; i <= 6; ++i)
        EXPECT_NE(run.out.find("127.77.30." + std::to_string(i) + ":succdeded to exec cmd \r\nbin\n"),
                  std::string::npos)
            << i << run.out;
    EXPECT_NE(m_dir.Read("config.ini").find("EXECSYSCMD=ls"), std::string::npos);

    // One miner that does not answer makes the run a failure; the others still get it.
    run = RunCli(m_dir, "exec ls 127.77.30.1 127.77.30.9");
    EXPECT_EQ(run.exitCode, 1) << run.out;

    struct Bad {
        const char *arguments;
        const char *message;
    } bad[] = {
        {"exec ls 127.77.30", "not an IPv4 address, a range a.b.c.s-e or --list FILE"},
        {"exec ls 127.77.30.9-3", ""},
        {"exec ls --list", "--list needs a file name"},
        {"exec ls --list /nonexistent/list.csv", "Cannot read the device list file"},
        {"exec ls", "no target"},
    };
    for (const Bad &row : bad) {
        run = RunCli(m_dir, row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments << run.out;
        EXPECT_NE(run.out.find(row.message), std::string::npos) << row.arguments << run.out;
    }
}

// The command still reaches the miner when config.ini cannot take it, and the run says
// that the settings were not saved.
TEST_F(CliOperationsTest, ASettingsFileThatCannotBeWrittenIsReported)
{
    StartFarm(Miners("127.77.33", 1));
    std::filesystem::remove(m_dir.File("config.ini"));
    std::filesystem::create_directory(m_dir.File("config.ini"));
    CliRun run = RunCli(m_dir, "exec ls 127.77.33.1");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("127.77.33.1:succdeded to exec cmd"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Cannot save the settings to " + m_dir.File("config.ini")), std::string::npos)
        << run.out;
}

TEST_F(CliOperationsTest, RefusedInputsSendNothing)
{
    StartFarm(Miners("127.77.31", 2));
    CliRun run = RunCli(m_dir, "temp 70 60 127.77.31.1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("The lowest temperature is too high,please reset it!"), std::string::npos);
    run = RunCli(m_dir, "miner pgasetstaticipparam 10.0.0.5 127.77.31.1-2");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("The same IP on different devices is not allowed！"), std::string::npos)
        << run.out;
    run = RunCli(m_dir, "voltage " + std::string(300, '9') + " 127.77.31.1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(m_farm->Events().empty());

    run = RunCli(m_dir, "miner chgAlgorithm 1 127.77.31.1");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(EventsNamed("127.77.31.1", "chgAlgorithm")[0].parameter, "1");
    run = RunCli(m_dir, "temp 60 70 127.77.31.2");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("The safe temperature is 60 ~ 70 ℃ now\r\n"), std::string::npos);
}

TEST_F(CliOperationsTest, GetLogStaticAndBlink)
{
    StartFarm(Miners("127.77.32", 2));
    testsupport::SandboxDir out;
    CliRun run = RunCli(m_dir, "getlog 127.77.32.1 --output-dir " + out.Path().string());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(out.Read("127.77.32.1_log.txt").find("minersim log of 127.77.32.1"), std::string::npos);

    run = RunCli(m_dir, "static 10.1.2.33 255.255.0.0 10.1.2.1 114.114.114.114 --target 127.77.32.2");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("127.77.32.2 set static ip success, rescan later\n"), std::string::npos);
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.command == "code 4"; },
                                     std::chrono::seconds(3)));
    EXPECT_EQ(m_farm->View("127.77.32.2")->networkCommand,
              "/usr/local/sbin/setnetwork.sh 10.1.2.33 255.255.0.0 10.1.2.1 114.114.114.114");
    run = RunCli(m_dir, "static 10.1.2.33 255.255.0.0 10.1.2 114.114.114.114 --target 127.77.32.2");
    EXPECT_EQ(run.exitCode, 2);

    // Blink goes round until interrupted, then ends with the run's verdict. The wait leaves a
    // loaded machine time to start the program and go round more than once.
    run = RunCli(m_dir, "blink 127.77.32.1-2", "& pid=$!; sleep 2; kill -INT $pid; wait $pid");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_GE(EventsNamed("127.77.32.1", "code 5").size(), 2u);
    EXPECT_NE(run.out.find("Success to blink 127.77.32.2!\r\n"), std::string::npos);
}

} // namespace
