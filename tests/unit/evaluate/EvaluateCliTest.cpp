/*
 * Runs the built command-line tool as a child process against a sandbox that holds config.ini and
 * an exported list, and checks the evaluate command end to end. It looks at the judged list on
 * stdout as CSV or JSON, the counters on stderr, and the exit codes. Every run passes the sandbox
 * config, so the AGINGTIME and QR-A3 floor written in SetUp decide the judgements.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include "support/TestSupport.h"

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

CliRun RunCli(const testsupport::SandboxDir &dir, const std::string &args)
{
    // Sending output to files lets stdout and stderr be read apart once std::system returns.
    std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") + " " +
                          args + " >" + dir.File("out.txt") + " 2>" + dir.File("err.txt");
    int status = std::system(command.c_str());
    CliRun run;
    // WEXITSTATUS only means something when WIFEXITED holds, so a child ended by a signal is
    // recorded as -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = dir.Read("out.txt");
    run.err = dir.Read("err.txt");
    return run;
}

// Rows as an export holds them: 25 cells; the judgement columns left to the evaluation.
std::string Row(const std::string &no, const std::string &ip, const std::string &type,
                const std::string &running, const std::string &rate, const std::string &code)
{
    // Indexes follow the header checked below: 4 RunningTime, 8 ChipNum, 9 DevType, 12
    // Hashrate(G), 21 ErrorCode. The other cells stay empty.
    std::string cells[25];
    cells[0] = no, cells[1] = ip, cells[4] = running, cells[8] = "72 72 72", cells[9] = type,
    cells[12] = rate;
    cells[21] = code;
    std::string line;
    for (int i = 0; i < 25; ++i)
        line += (i ? "," : "") + cells[i];
    return line + "\r\n";
}

class EvaluateCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With AGINGTIME 4 and a 63000 floor, row 1 ran 5h10m at 60000 and fails low. Row 2 ran
        // over a day at 64000 and passes, and row 3 at 0.0 is offline.
        m_dir.Write("config.ini", "[COMMON]\r\nAGINGTIME=4.0\r\nHASHRATEQRA3=63000.000000\r\n");
        m_dir.Write("list.csv", "header\r\n" + Row("1", "10.0.0.1", "QR-A3", "5H10M00S", "60000.0", "0") +
                                    Row("2", "10.0.0.2", "QR-A3", "1D02H00M00S", "64000.0", "0") +
                                    Row("3", "10.0.0.3", "QR-A3", "1H00M00S", "0.0", "0"));
    }
    testsupport::SandboxDir m_dir;
};

TEST_F(EvaluateCli, PrintsTheJudgedListAsCsvAndTheCounters)
{
    CliRun run = RunCli(m_dir, "--lang en evaluate " + m_dir.File("list.csv"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        run.out.substr(0, run.out.find('\n')),
        "No.,IPAddr,Version,AgingStat,RunningTime,MacAddr,MachineName,BladeNum,ChipNum,DevType,Algorithm,"
        "State,Hashrate(G),GradeIn,Temp(°C),PLL,ErrorRate(%),RejectRate(%),QRInfo,Power,ScanTime,ErrorCode,"
        "Voltage,BadChip,PowerConsumption");
    // The failed row's error code becomes the hex low-hashrate flag with its caption, and row 2 is
    // graded TD-2 right after its hashrate.
    EXPECT_NE(run.out.find("\n1,10.0.0.1,,Aging Failed,5H10M00S,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",1000 算力(G) Abnormal ,"), std::string::npos);
    EXPECT_NE(run.out.find(",64000.0,TD-2,"), std::string::npos);
    EXPECT_EQ(run.err, "TotalNum(3) NormalNum(1) LowHahrate(1) Offline(1)\n");

    // The CSV is the import format: it loads back and judges the same.
    m_dir.Write("again.csv", run.out);
    CliRun again = RunCli(m_dir, "--lang en evaluate " + m_dir.File("again.csv"));
    EXPECT_EQ(again.err, run.err);
}

TEST_F(EvaluateCli, JsonCarriesColoursAndChineseCounters)
{
    CliRun run = RunCli(m_dir, "--lang cn evaluate --json " + m_dir.File("list.csv"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.front(), '[');
    EXPECT_NE(run.out.find("\"IPAddr\":\"10.0.0.1\""), std::string::npos) << run.out;
    // Each row object lists only its coloured cells: red status and hashrate for the failed row, a
    // green status for the passed one, and none for the offline row.
    EXPECT_NE(run.out.find("\"colours\":{\"AgingStat\":\"#ff0000\",\"Hashrate(G)\":\"#ff0000\"}"),
              std::string::npos);
    EXPECT_NE(run.out.find("\"colours\":{\"AgingStat\":\"#00ff00\"}"), std::string::npos);
    EXPECT_NE(run.out.find("\"colours\":{}"), std::string::npos);
    EXPECT_EQ(run.err, "总数（3） 正常（1） 算力低（1） 掉线（1）\n");
}

TEST_F(EvaluateCli, BadInvocationsFailClearly)
{
    CliRun missing = RunCli(m_dir, "--lang en evaluate " + m_dir.File("nope.csv"));
    // A missing input exits 1, names the path on stderr and prints nothing on stdout.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("nope.csv"), std::string::npos) << missing.err;
    EXPECT_TRUE(missing.out.empty());

    // Usage errors exit 2. The files in these arguments do not exist, yet the result is 2 rather
    // than 1, so the arguments are checked before any file is opened.
    for (const char *args : {"evaluate", "evaluate a.csv b.csv", "evaluate --bogus a.csv"})
        EXPECT_EQ(RunCli(m_dir, args).exitCode, 2) << args;
}

} // namespace
