// farmpilot-cli switchmap as a process against an agent of the test.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "support/SnmpAgents.h"
#include "support/TestSupport.h"
#include "switchmap/SwitchPortWalk.h"

namespace {

// Runs the built CLI through the shell with the sandbox's config.ini and sends its standard output
// and error to sandbox files, which each call overwrites. The arguments go in unquoted, so the
// shell splits them. A run ended by a signal gives -1 rather than an exit code.
int RunCli(const std::string &arguments, const testsupport::SandboxDir &sandbox)
{
    std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + sandbox.File("config.ini") + " " +
                          arguments + " >" + sandbox.File("stdout.txt") + " 2>" + sandbox.File("stderr.txt");
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SwitchmapCommand, PrintsTheMatchedEntries)
{
    const Oid fdbPort = ParseOid(kFdbPortOid);
    // The agent answers the walk with two forwarding entries. The last six index numbers of the
    // first, 0 18 52 86 120 154, appear in the output as the hex 00123456789A.
    ScriptedAgent agent("127.0.18.20",
                        TableScript({AgentVarBind::Integer(Append(fdbPort, {1, 0, 18, 52, 86, 120, 154}), 17),
                                     AgentVarBind::Integer(Append(fdbPort, {1, 0, 0, 0, 0, 0, 9}), 48)}));
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\r\nSWITCHFILE=ports.txt\r\n");
    // The port line before the first switch line forms a group with no switch. Only the second
    // group is walked, so port 17 maps to R01-S03 and not R00-S01.
    dir.Write("ports.txt", "17:R00-S01\r\nswitch:127.0.18.20\r\n17:R01-S03\r\n48:R01-S48\r\n");
    std::string port = std::to_string(agent.Port());
    ASSERT_EQ(RunCli("switchmap --port " + port, dir), 0) << dir.Read("stderr.txt");
    EXPECT_EQ(dir.Read("stdout.txt"), "127.0.18.20 17 R01-S03 00123456789A\n");
    EXPECT_NE(dir.Read("stderr.txt").find("1 of 2 switch groups walked"), std::string::npos)
        << dir.Read("stderr.txt");

    // With --debug the debug log, skipped group included, goes to standard error.
    ASSERT_EQ(RunCli("--debug switchmap --port " + port, dir), 0);
    EXPECT_NE(dir.Read("stderr.txt").find("Switch  skipped: no session"), std::string::npos)
        << dir.Read("stderr.txt");
}

TEST(SwitchmapCommand, NothingWalkedIsAFailure)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[COMMON]\r\nSWITCHFILE=ports.txt\r\n");
    struct Row {
        const char *arguments;
        const char *switchFile; // nullptr: no file
        int exitCode;
        const char *message;
    };
    // A missing or switchless file exits 1, and a bad argument exits 2 even with a usable file.
    // Every row must print nothing on standard output.
    const Row rows[] = {
        {"switchmap", nullptr, 1, "ports.txt"},
        {"switchmap", "no switch here\r\n", 1, "ports.txt"},
        {"switchmap", "1:A\r\n", 1, "0 of 1 switch groups walked"},
        {"switchmap --port 0", "switch:x\r\n1:A\r\n", 2, "unexpected argument --port"},
        {"switchmap --port", "switch:x\r\n1:A\r\n", 2, "unexpected argument --port"},
        {"switchmap extra", "switch:x\r\n1:A\r\n", 2, "unexpected argument extra"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        // The file is removed before each row, so a null switchFile tests a missing file rather
        // than the previous row's contents.
        std::remove(dir.File("ports.txt").c_str());
        if (row.switchFile)
            dir.Write("ports.txt", row.switchFile);
        EXPECT_EQ(RunCli(row.arguments, dir), row.exitCode);
        EXPECT_NE(dir.Read("stderr.txt").find(row.message), std::string::npos) << dir.Read("stderr.txt");
        EXPECT_EQ(dir.Read("stdout.txt"), "");
    }
}

} // namespace
