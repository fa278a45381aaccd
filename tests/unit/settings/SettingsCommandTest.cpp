/*
 * Runs the built farmpilot-cli settings command in sandbox directories and checks the key=value
 * lines it prints. It covers defaults when there is no file, and the file's values together with
 * its VLAN, switch and position tables, and checks that nothing is written. It also checks how the
 * INI path is chosen without --config, both through ChooseIniPath directly and by running the
 * program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include <sys/wait.h>

#include "core/SettingsStore.h"
#include "support/TestSupport.h"

namespace {

using CliRun = testsupport::ShellRun;

// Runs farmpilot-cli with FARMPILOT_CONFIG cleared, so only --config chooses the file.
CliRun RunCli(const std::string &args)
{
    // FARMPILOT_CLI_PATH is a string literal joined into the command at compile time. Single
    // quotes keep the path whole for the shell, and stderr is discarded so that out holds only the
    // printed settings.
    std::string command = "env -u FARMPILOT_CONFIG '" FARMPILOT_CLI_PATH "' " + args + " 2>/dev/null";
    return testsupport::RunShellLine(command);
}

std::map<std::string, std::string> ParseLines(const std::string &out,
                                              std::vector<std::string> *order = nullptr)
{
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    // Each line is split at its first =, so values may contain =. Lines without one, such as the
    // leading ; path comment, are skipped, a repeated key keeps its last value, and order records
    // every key in print order.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
        if (order)
            order->push_back(line.substr(0, eq));
    }
    return values;
}

TEST(SettingsCommand, PrintsDefaultsAndCreatesNoFile)
{
    testsupport::SandboxDir dir;
    CliRun run = RunCli("--config '" + dir.File("config.ini") + "' settings");
    ASSERT_EQ(run.exitCode, 0);
    // The first line names the file that was read, as an INI comment.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "; " + dir.File("config.ini"));
    std::vector<std::string> order;
    auto v = ParseLines(run.out, &order);
    EXPECT_EQ(v["TIMEOUT"], "100");
    // Floating values print with fixed decimals: one for AGINGTIME, six for HASHRATEVT23.
    EXPECT_EQ(v["AGINGTIME"], "4.0");
    EXPECT_EQ(v["HASHRATEVT23"], "30000.000000");
    EXPECT_EQ(v["LISTENPORT"], "4029");
    EXPECT_EQ(v["VER"], "CN");
    EXPECT_EQ(v["TOOLTYPE"], "518000");
    EXPECT_EQ(v["SWITCHFILE"], "switch.txt");
    EXPECT_EQ(v["ALLDEVS"], "whole_positions.csv");
    EXPECT_EQ(v["UPDATETIMEOUT"], "30");
    EXPECT_EQ(v["AGING"], "1");
    EXPECT_EQ(v["SHOWDEBUG"], "0");
    EXPECT_EQ(v["MAILS"], "alerts@example.com;");
    // With no file there are no VLAN rows, and reading must not create the file.
    EXPECT_EQ(v.count("VLANRANGE0"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("config.ini")));
    // The floors come in the order of the settings table.
    auto first = std::find(order.begin(), order.end(), "HASHRATEVT23");
    ASSERT_NE(first, order.end());
    EXPECT_EQ(*(first + 1), "HASHRATEQR4D");
    EXPECT_EQ(*(first + 28), "HASHRATEQRJ3MINI");
}

TEST(SettingsCommand, PrintsTheFileAndItsTablesWithoutWriting)
{
    testsupport::SandboxDir dir;
    const std::string ini = "[COMMON]\r\nVER=EN\r\nLISTENPORT=4028\r\nAGINGTIME=6\r\nTOOLTYPE=1\r\n"
                            "[VLAN]\r\nCOUNT=2\r\nVLANRANGE0=10.0.0.1-20\r\nVLANCHECK0=1\r\n"
                            "VLANREMARK1=\xBB\xFA\xB7\xBF\r\n";
    dir.Write("config.ini", ini);
    dir.Write("switch.txt", "switch:10.0.0.2\n1:rack1\n");
    dir.Write("whole_positions.csv", "header\n1,10.0.0.5,a,b,c,AA:BB,m5\n");
    CliRun run = RunCli("--config '" + dir.File("config.ini") + "' settings");
    ASSERT_EQ(run.exitCode, 0);
    auto v = ParseLines(run.out);
    EXPECT_EQ(v["VER"], "EN");
    EXPECT_EQ(v["LISTENPORT"], "4028");
    // AGINGTIME=6 in the file still prints as 6.0.
    EXPECT_EQ(v["AGINGTIME"], "6.0");
    EXPECT_EQ(v["TOOLTYPE"], "1");
    EXPECT_EQ(v["COUNT"], "2");
    EXPECT_EQ(v["VLANRANGE0"], "10.0.0.1-20");
    // COUNT=2 gives two VLAN rows, and keys missing from the file print their defaults. So row 0
    // shows the default remark and row 1 the default range and check, while row 1's GBK remark
    // prints as UTF-8.
    EXPECT_EQ(v["VLANREMARK0"], "网段");
    EXPECT_EQ(v["VLANCHECK0"], "1");
    EXPECT_EQ(v["VLANRANGE1"], "192.168.1.1-254");
    EXPECT_EQ(v["VLANREMARK1"], "机房");
    EXPECT_EQ(v["VLANCHECK1"], "0");
    // Table rows print as fields joined by |: address, port and position for switches, and IP, MAC
    // and name for positions.
    EXPECT_EQ(v["SWITCHENTRY0"], "10.0.0.2|1|rack1");
    EXPECT_EQ(v["POSITION0"], "10.0.0.5|AA:BB|m5");
    EXPECT_EQ(dir.Read("config.ini"), ini);

    // --lang cn overrides the file's VER=EN in the output.
    auto cn = ParseLines(RunCli("--config '" + dir.File("config.ini") + "' --lang cn settings").out);
    EXPECT_EQ(cn["VER"], "CN");
}

TEST(SettingsCommand, UnknownArgumentIsAUsageError)
{
    testsupport::SandboxDir dir;
    EXPECT_EQ(RunCli("--config '" + dir.File("config.ini") + "' settings extra").exitCode, 2);
}

// Without --config or FARMPILOT_CONFIG: config.ini beside the program when the operator can
// write there, else (an installed program) in the XDG config directory.
TEST(SettingsCommand, InstalledProgramKeepsItsSettingsInTheXdgConfigDirectory)
{
    // A non-empty first argument is used as the directory. Otherwise an absolute XDG value gets
    // farmpilot/config.ini, a missing or relative one falls back to .config under the home
    // directory, and with neither the bare file name is used.
    EXPECT_EQ(ChooseIniPath("/opt/farmpilot", "/x", "/home/op"), "/opt/farmpilot/config.ini");
    EXPECT_EQ(ChooseIniPath("", "/x/cfg", "/home/op"), "/x/cfg/farmpilot/config.ini");
    EXPECT_EQ(ChooseIniPath("", nullptr, "/home/op"), "/home/op/.config/farmpilot/config.ini");
    EXPECT_EQ(ChooseIniPath("", "relative", "/home/op"), "/home/op/.config/farmpilot/config.ini");
    EXPECT_EQ(ChooseIniPath("", "", nullptr), "config.ini");
    EXPECT_TRUE(IsSystemProgramDirectory("/usr/bin"));
    // A trailing slash does not change the system-directory test.
    EXPECT_TRUE(IsSystemProgramDirectory("/usr/bin/"));
    EXPECT_FALSE(IsSystemProgramDirectory("/opt"));

    // The test's own build tree is writable: the file goes beside the program.
    const std::string cli = FARMPILOT_CLI_PATH;
    const std::string beside = std::filesystem::path(cli).parent_path().string() + "/config.ini";
    // Without --config, the first printed line shows the path that was chosen.
    const std::string out = RunCli("settings").out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "; " + beside);
}

} // namespace
