// farmpilot-cli export as a process against an in-process farm.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "core/FieldSplit.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "core/TextCodec.h"
#include "factory/DataExport.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"

namespace {

// Returns the exit code, or -1 when the process did not exit normally, for example when a signal
// killed it; each call overwrites stdout.txt and stderr.txt.
int RunCli(const std::string &arguments, const testsupport::SandboxDir &sandbox)
{
    std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + sandbox.File("config.ini") + " " +
                          arguments + " >" + sandbox.File("stdout.txt") + " 2>" + sandbox.File("stderr.txt");
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two QR-J3 miners, on prefix .1 and .2, per test.
class ExportCommand : public ::testing::Test {
protected:
    void StartFarm(const std::string &prefix)
    {
        minersim::FarmConfig config;
        config.reportPort = 0;
        config.lingerMs = 100;
        for (const char *last : {".1", ".2"}) {
            minersim::MinerSpec spec;
            spec.address = prefix + last;
            spec.model = "QR-J3";
            config.miners.push_back(spec);
        }
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(5)));
    }

    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::SandboxDir m_dir;
};

// A list aged long enough: the import's evaluation marks the first row as passed, the
// second has a board short of chips. Only the first miner is sent a number.
TEST_F(ExportCommand, ListFileGetsSerialNumbers)
{
    StartFarm("127.94.2");
    // An empty config.ini makes the CLI start the counter and the count date itself.
    m_dir.Write("config.ini", "");
    m_dir.Write("list.csv",
                "header\r\n"
                "1,127.94.2.1,v1,,1D2H3M,AA:BB:CC:DD:EE:01,,3,126 126 126,QR-J3,Blake2b,,15000,,,,,,"
                "QRJ3XX25H17ABCDEF,Morva-3600W,,,1250,,\r\n"
                "2,127.94.2.2,v1,,1D2H3M,AA:BB:CC:DD:EE:02,,3,126 125 126,QR-J3,Blake2b,,15000,,,,,,"
                "QRJ3XX25H17ABCDEF,Morva-3600W,,,1250,,\r\n");
    ASSERT_EQ(RunCli("export " + m_dir.File("out.csv") + " --list " + m_dir.File("list.csv"), m_dir), 0)
        << m_dir.Read("stderr.txt");

    // The CLI dates the serial with the current local day, so the expected values are derived from
    // today and not from a fixed constant.
    std::string today = FormatCountDate(LocalToday());
    std::string serial = m_farm->View("127.94.2.1")->serial;
    // Serials are 27 characters long; the last six are the day of the month from the count date
    // followed by a four-digit counter.
    ASSERT_EQ(serial.size(), 27u) << m_dir.Read("stderr.txt");
    EXPECT_EQ(serial.substr(0, 11), "TVX62071507");
    EXPECT_EQ(serial.substr(21), today.substr(8, 2) + "0001");
    EXPECT_EQ(m_farm->View("127.94.2.2")->serial, "");

    // Header, two rows and the empty piece after the final line end give four pieces.
    std::vector<std::string> lines = SplitFields(GbkToUtf8(m_dir.Read("out.csv")), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ExportHeaderLine() + "\r");
    EXPECT_EQ(SplitFields(lines[1], ',')[25], serial);
    EXPECT_EQ(SplitFields(lines[2], ',')[25], "NULL");
    IniFile ini(m_dir.File("config.ini"));
    EXPECT_EQ(ini.GetString("SN", "SN_SERIAL_NUMBER", "", 20), "1");
    EXPECT_EQ(ini.GetString("DATE", "COUNT_DATE", "", 20), today);
    // The summary on standard error reports both counts.
    EXPECT_NE(m_dir.Read("stderr.txt").find("2 rows, 1 serial numbers"), std::string::npos);
}

TEST_F(ExportCommand, ScannedListIsExported)
{
    StartFarm("127.94.3");
    // One address range, .1 to .3, is enabled; only .1 and .2 have miners, so two rows are
    // expected.
    m_dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n[VLAN]\r\nCOUNT=1\r\nVLANRANGE0=127.94.3.1-3\r\n"
                              "VLANCHECK0=1\r\n");
    // The local address is set on the same loopback prefix as the scanned range.
    ASSERT_EQ(RunCli("--local-address 127.94.3.254 export " + m_dir.File("out.csv"), m_dir), 0)
        << m_dir.Read("stderr.txt");
    std::vector<std::string> lines = SplitFields(GbkToUtf8(m_dir.Read("out.csv")), '\n');
    ASSERT_EQ(lines.size(), 4u) << m_dir.Read("out.csv");
    EXPECT_NE(lines[1].find(",127.94.3."), std::string::npos);
}

TEST_F(ExportCommand, FailuresExitNonZero)
{
    m_dir.Write("config.ini", "");
    m_dir.Write("list.csv", "header\r\n1,127.94.4.1\r\n");
    struct Row {
        std::string arguments;
        int exitCode;
        const char *message;
    };
    // Argument errors exit with 2 and runtime failures exit with 1; each case also names a text
    // that must appear on standard error.
    const std::vector<Row> rows = {
        {"export", 2, "usage"},
        {"export a.csv b.csv", 2, "unexpected argument b.csv"},
        {"export a.csv --list", 2, "unexpected argument --list"},
        {"export " + m_dir.File("out.csv") + " --list " + m_dir.File("none.csv"), 1, "none.csv"},
        {"export " + m_dir.File("no-dir/out.csv") + " --list " + m_dir.File("list.csv"), 1, "导出失败"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(RunCli(row.arguments, m_dir), row.exitCode);
        EXPECT_NE(m_dir.Read("stderr.txt").find(row.message), std::string::npos) << m_dir.Read("stderr.txt");
    }
}

} // namespace
