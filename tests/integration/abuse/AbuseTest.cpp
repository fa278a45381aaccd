// farmpilot-cli against miners gone bad, and against being killed while it writes its
// settings. All peers are in this process on loopback and stop with their test; every
// child process has a hard time limit after which it is killed and the test fails.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HostilePeers.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CliRun {
    int exitCode = -1; // 128 + signal when killed by one
    bool timedOut = false;
    long maxRssKb = 0;
    double seconds = 0;
};

pid_t SpawnCli(const std::vector<std::string> &arguments, const std::string &outPath,
               const std::string &errPath)
{
    std::vector<std::string> argv{FARMPILOT_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> args;
    for (std::string &arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(121);
        execv(args[0], args.data());
        _exit(123);
    }
    return child;
}

// Runs the CLI to its end, or kills it once `limit` has passed.
CliRun RunCli(const std::vector<std::string> &arguments, const testsupport::SandboxDir &sandbox,
              std::chrono::seconds limit)
{
    CliRun run;
    const auto start = Clock::now();
    pid_t child = SpawnCli(arguments, sandbox.File("out.txt"), sandbox.File("err.txt"));
    if (child < 0)
        return run;
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return run;
        if (Clock::now() - start > limit && !run.timedOut) {
            run.timedOut = true;
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.exitCode = testsupport::StatusCode(status);
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

bool HasControlCharacter(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n' && c != '\r') || u == 0x7f;
    });
}

std::vector<HostileEndpoint> BothPorts(const std::string &address, Hostility how)
{
    return {{address, 4029, how}, {address, 4350, how}};
}

// How long a scan may take against miners that never finish a reply: per miner one
// exchange deadline (5 s) on the command port, the service port's reply time-outs and
// the end-of-scan passes, all miners side by side. The limits leave a wide margin for a
// loaded machine: the scan must end, not be quick.
constexpr auto kHostileScanBound = std::chrono::seconds(60);
constexpr auto kChildLimit = std::chrono::seconds(120);

class Abuse : public ::testing::Test {
protected:
    std::vector<std::string> ScanArguments(const std::string &range)
    {
        return {"--config",
                m_sandbox.File("config.ini"),
                "--lang",
                "en",
                "--local-address",
                "127.202.0.254",
                "scan",
                range};
    }

    testsupport::SandboxDir m_sandbox;
};

// A whole /24 of miners that trickle one byte a second on both ports, and one that
// accepts and never answers: every worker is held to its deadlines, so the scan ends,
// lists nobody's half reply and says how many it found.
TEST_F(Abuse, TricklingAndSilentMinersCannotHoldTheScanPastItsDeadlines)
{
    std::vector<HostileEndpoint> endpoints;
    for (int host = 1; host <= 254; ++host) {
        std::vector<HostileEndpoint> both = BothPorts("127.202.1." + std::to_string(host),
                                                      host == 254 ? Hostility::Silent : Hostility::Trickle);
        endpoints.insert(endpoints.end(), both.begin(), both.end());
    }
    HostilePeers peers(endpoints);
    std::string error;
    ASSERT_TRUE(peers.Start(error)) << error;
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");
    CliRun run = RunCli(ScanArguments("127.202.1.1-254"), m_sandbox, kChildLimit);
    const std::string err = m_sandbox.Read("err.txt");
    ASSERT_FALSE(run.timedOut) << "the scan was still running after " << kChildLimit.count() << " s";
    EXPECT_LT(run.seconds, kHostileScanBound.count()) << err;
    EXPECT_EQ(run.exitCode, 0) << err;
    // Every address is listed as a miner of unknown type (the service port did not answer
    // either), and no byte of a half reply is in any cell.
    EXPECT_NE(err.find("254 devices were found"), std::string::npos) << err;
    const std::string out = m_sandbox.Read("out.txt");
    EXPECT_FALSE(HasControlCharacter(out));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 255) << out.substr(0, 2000);
    EXPECT_EQ(out.find("STATUS"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find('{'), std::string::npos) << out.substr(0, 2000);
    EXPECT_GE(peers.Accepted(), 254u);
    std::printf("trickling /24: the scan took %.1f s, %llu connections\n", run.seconds,
                static_cast<unsigned long long>(peers.Accepted()));
}

// 50 MB of junk on the command port costs no more memory than a scan of an address where
// nothing listens: the reply buffer is the bound, not the peer's stream. None of the junk
// reaches the output.
TEST_F(Abuse, FiftyMegabytesOfJunkOnTheCommandPortKeepMemoryBounded)
{
    HostilePeers peers({{"127.202.2.2", 4029, Hostility::Junk}}, std::size_t(50) << 20);
    std::string error;
    ASSERT_TRUE(peers.Start(error)) << error;
    m_sandbox.Write("config.ini", "[COMMON]\r\nTIMEOUT=300\r\n");

    CliRun nobody = RunCli(ScanArguments("127.202.2.1-1"), m_sandbox, kChildLimit);
    ASSERT_FALSE(nobody.timedOut);
    EXPECT_EQ(nobody.exitCode, 0) << m_sandbox.Read("err.txt");

    CliRun junk = RunCli(ScanArguments("127.202.2.2-2"), m_sandbox, kChildLimit);
    const std::string err = m_sandbox.Read("err.txt");
    ASSERT_FALSE(junk.timedOut);
    EXPECT_LT(junk.seconds, kHostileScanBound.count()) << err;
    EXPECT_EQ(junk.exitCode, 0) << err;
    EXPECT_NE(err.find("devices were found"), std::string::npos) << err;
    EXPECT_FALSE(HasControlCharacter(m_sandbox.Read("out.txt")));
    EXPECT_FALSE(HasControlCharacter(err));
    EXPECT_GT(peers.JunkBytesSent(), 0u);
    // Well below the 50 MB the peer offered, on top of what the empty scan needed.
    EXPECT_LT(junk.maxRssKb, nobody.maxRssKb + 24 * 1024)
        << "peak resident size " << junk.maxRssKb / 1024 << " MB against " << nobody.maxRssKb / 1024 << " MB";
    std::printf("empty scan: %ld MB peak; junk miner: %.1f s, %ld MB peak, %llu MB of the junk taken\n",
                nobody.maxRssKb / 1024, junk.seconds, junk.maxRssKb / 1024,
                static_cast<unsigned long long>(peers.JunkBytesSent() >> 20));
}

// The settings writer killed at random moments while it rewrites config.ini: after every
// kill the file parses and holds the old command or the new one, with the rest of it
// unchanged. The writer is a child forked from this test that makes the very call the
// program's exec command makes (WriteExecSysCmd); starting farmpilot-cli itself 500 times
// would cost tens of seconds, almost all of it before the write begins.
TEST_F(Abuse, ConfigIniSurvivesItsWriterKilledFiveHundredTimes)
{
#ifdef FARMPILOT_TEST_SANITIZED
    // A fork of a sanitized process costs tens of milliseconds, and a killed child reports
    // nothing to its sanitizer: a few rounds there, the full count in the normal build.
    constexpr int kKillRounds = 50;
#else
    constexpr int kKillRounds = 500;
#endif
    // Memory-backed when there is such a file system: a kill needs no disk to tear a
    // file, and 500 rounds stay quick.
    std::error_code ec;
    const std::filesystem::path shm("/dev/shm");
    std::filesystem::path dir = std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0
                                    ? shm / ("farmpilot-abuse-" + std::to_string(getpid()))
                                    : m_sandbox.Path() / "kill";
    std::filesystem::create_directories(dir);
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir};
    const std::string path = (dir / "config.ini").string();
    std::string text = "[COMMON]\r\nTIMEOUT=300\r\nEXECSYSCMD=echo 0\r\n[FILLER]\r\n";
    for (int i = 0; i < 1000; ++i)
        text += "KEY" + std::to_string(i) + "=a value that makes the file fifty kilobytes long\r\n";
    {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    auto writer = [&](int value) {
        pid_t child = fork();
        if (child == 0) {
            IniFile ini(path);
            _exit(WriteExecSysCmd(ini, "echo " + std::to_string(value)) ? 0 : 1);
        }
        return child;
    };
    // An uninterrupted write sets the range of the kill delays.
    auto start = Clock::now();
    pid_t first = writer(1);
    ASSERT_GT(first, 0);
    int status = 0;
    waitpid(first, &status, 0);
    ASSERT_EQ(testsupport::StatusCode(status), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(IniFile(path).Read().Find("COMMON", "EXECSYSCMD").value_or(""), "echo 1");

    std::mt19937 random(7);
    std::uniform_int_distribution<long> delay(0, whole.count());
    std::string held = "echo 1";
    int keptOld = 0;
    int tookNew = 0;
    int torn = 0; // kills that left a temporary behind: they landed inside the write
    for (int round = 2; round < 2 + kKillRounds; ++round) {
        const std::string wanted = "echo " + std::to_string(round);
        pid_t child = writer(round);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::optional<std::string> bytes = ReadFileBytes(path);
        ASSERT_TRUE(bytes) << "round " << round;
        IniDocument doc = IniDocument::Parse(*bytes);
        std::string command = doc.Find("COMMON", "EXECSYSCMD").value_or("(missing)");
        ASSERT_TRUE(command == held || command == wanted) << "round " << round << ": " << command;
        ASSERT_EQ(doc.Find("COMMON", "TIMEOUT").value_or(""), "300") << "round " << round;
        ASSERT_EQ(doc.Find("FILLER", "KEY999").value_or(""),
                  "a value that makes the file fifty kilobytes long")
            << "round " << round;
        (command == held ? keptOld : tookNew) += 1;
        held = command;
        // What start-up does with the temporaries of a killed writer.
        int before = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            before += entry.path().filename().string().rfind(".config.ini.", 0) == 0 ? 1 : 0;
        torn += before;
        IniFile(path).RemoveStaleTemporaries();
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind(".config.ini.", 0), 0u) << entry.path();
    // Kills on both sides of the rename, and inside the write.
    EXPECT_GT(keptOld, 0);
    EXPECT_GT(tookNew, 0);
    std::printf("%d kills within %.1f ms of the start: %d kept the old command, %d had written the new one, "
                "%d left a temporary\n",
                kKillRounds, whole.count() / 1000.0, keptOld, tookNew, torn);
}

} // namespace
