/*
 * Runs farmpilot-cli's inspect and mail-test commands end to end against a simulated farm of two
 * miners and a local TLS mail server. SetUp gives each test its own address prefix and starts the
 * farm, where .50 answers and .51 refuses its JSON port. It then starts the mail server and writes
 * positions.csv and config.ini. Most tests run the CLI through a shell with stderr merged into
 * stdout and check its exit code and text. They then check the mails the server received and what
 * the farm saw.
 */
#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MailPeers.h"
#include "core/TextCodec.h"
#include "minersim/Farm.h"

// posix_spawn is handed this so the CLI inherits the test's environment.
extern char **environ;

using namespace std::chrono_literals;

namespace {

using CliRun = testsupport::ShellRun;

// The arguments are pasted into the shell line as they are, and 2>&1 puts both streams into
// run.out.
CliRun RunCli(const std::string &arguments)
{
    std::string line = std::string(FARMPILOT_CLI_PATH) + " " + arguments + " 2>&1";
    return testsupport::RunShellLine(line);
}

// A farm on 127.72.<n>.x (each test its own n, as ctest runs them side by side), a real
// mail server and a config.ini that points at both.
class CliInspectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certs.ok);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names starting "Once" get 5, "Repeated" gets 6 and the rest get 7. For example,
        // OncePassMailsTheSilentMiner uses 127.72.5.x, so side-by-side runs never bind the same
        // addresses.
        m_prefix = "127.72." + std::to_string(test.rfind("Once", 0) == 0       ? 5
                                              : test.rfind("Repeated", 0) == 0 ? 6
                                                                               : 7);
        minersim::FarmConfig config;
        minersim::MinerSpec cool;
        cool.address = m_prefix + ".50";
        cool.model = "QR-A3";
        cool.name = "rack5-a";
        minersim::MinerSpec silent = cool;
        silent.address = m_prefix + ".51";
        silent.name = "rack5-b";
        // The refusing miner is the one the pass must report abnormal and restart.
        silent.jsonFault = minersim::Fault::Refuse;
        config.miners = {cool, silent};
        config.reportPort = 0;
        config.lingerMs = 300;
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->SetTemperatures(m_prefix + ".50", {60, 60, 60, 60}));

        SmtpServerOptions options;
        options.cert = m_certs.serverCert;
        options.key = m_certs.serverKey;
        m_server = std::make_unique<AiosmtpdServer>(options);
        ASSERT_TRUE(m_server->Started()) << m_server->StartError();

        // Two rows make the pass expect 2 miners. The mail pairs the scanned address .51 with the
        // name rack5-b from here.
        m_dir.Write("positions.csv", "No,IP,Ver,Aging,Time,MAC,Name\r\n"
                                     "1,10.0.0.1,v,0,0,,rack5-a\r\n"
                                     "2,10.0.0.2,v,0,0,,rack5-b\r\n");
        WriteConfig("127.0.0.1");
    }

    void WriteConfig(const std::string &mailHost)
    {
        // The range .50-52 covers both miners plus one address where nothing listens. CAFILE makes
        // the relay's test certificate trusted, and MAILS is the recipient mail-test uses when
        // given none.
        m_dir.Write("config.ini", "[COMMON]\r\nALLDEVS=positions.csv\r\nTIMEOUT=300\r\nINSPECTION=10\r\n"
                                  "MAILS=ops@example.com;\r\n"
                                  "[VLAN]\r\nCOUNT=1\r\nVLANRANGE0=" +
                                      m_prefix + ".50-52\r\nVLANCHECK0=1\r\n[MAIL]\r\nHOST=" + mailHost +
                                      "\r\nPORT=" + std::to_string(m_server->Port()) +
                                      "\r\nLOGIN=farm@example.com\r\nPASSWORD=secret-pass\r\nCAFILE=" +
                                      m_certs.serverCert + "\r\n");
    }

    std::string Config() const { return "--config " + m_dir.File("config.ini") + " "; }

    std::string m_prefix;
    TestCertificates m_certs;
    testsupport::SandboxDir m_dir;
    std::unique_ptr<minersim::Farm> m_farm;
    std::unique_ptr<AiosmtpdServer> m_server;
};

TEST_F(CliInspectTest, OncePassMailsTheSilentMiner)
{
    CliRun run = RunCli(Config() + "inspect --once");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("inspection pass 1: 2 miners expected, 1 abnormal, alert mail sent"),
              std::string::npos)
        << run.out;
    ASSERT_TRUE(m_server->WaitForMails(1));
    // The server records the body as hex; it is decoded and converted from GBK to UTF-8 before the
    // Chinese text is searched.
    const std::string data =
        GbkToUtf8(AiosmtpdServer::HexDecode(m_server->Mails()[0]["data_hex"].asString()));
    EXPECT_NE(data.find("Subject: 2个设备巡检中，1个设备异常\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("1台Miner程序未启动设备\r\n" + m_prefix + ".51 rack5-b\r\n0台掉线设备\r\n"),
              std::string::npos)
        << data;
    // The pass restarted the refusing miner exactly once.
    EXPECT_EQ(m_farm->View(m_prefix + ".51")->restarts, 1);

    // Usage and setting errors never pass for success.
    EXPECT_EQ(RunCli(Config() + "inspect --twice").exitCode, 2);
    // A file with only its header must end with exit code 1, not pass as an empty success.
    m_dir.Write("positions.csv", "No,IP\r\n");
    CliRun empty = RunCli(Config() + "inspect --once");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.out.find("lists no miner"), std::string::npos) << empty.out;
}

TEST_F(CliInspectTest, RepeatedPassesEndOnSigint)
{
    std::string config = m_dir.File("config.ini");
    // The CLI is spawned without a shell, so pid is the CLI's own and SIGINT reaches it directly.
    std::vector<std::string> args = {FARMPILOT_CLI_PATH, "--config", config, "inspect"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's copy of the write end leaves the child as the pipe's only writer.
    close(out[1]);
    std::string text;
    // Each try polls for 50 ms, for up to 15 s, until the first pass has been reported.
    testsupport::WaitFor(
        [&] {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char c[256];
                ssize_t n = read(out[0], c, sizeof c);
                if (n > 0)
                    text.append(c, size_t(n));
            }
            return text.find("inspection pass 1") != std::string::npos;
        },
        15s);
    close(out[0]);
    // After SIGINT, the command must end by itself with exit code 0 within 5 s. Otherwise it is
    // killed, so no child outlives the test.
    kill(pid, SIGINT);
    int status = 0;
    bool ended = testsupport::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_NE(text.find("inspection pass 1"), std::string::npos) << text;
    EXPECT_TRUE(ended) << "inspect did not end on SIGINT";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CliInspectTest, MailTestSendsOneMailOrSaysWhyNot)
{
    CliRun sent = RunCli(Config() + "mail-test");
    EXPECT_EQ(sent.exitCode, 0) << sent.out;
    ASSERT_TRUE(m_server->WaitForMails(1));
    // Without an argument, the mail goes to the MAILS address.
    EXPECT_EQ(m_server->Mails()[0]["rcpt"][0].asString(), "ops@example.com");

    CliRun given = RunCli(Config() + "mail-test other@example.com");
    EXPECT_EQ(given.exitCode, 0) << given.out;
    ASSERT_TRUE(m_server->WaitForMails(2));
    EXPECT_EQ(m_server->Mails()[1]["rcpt"][0].asString(), "other@example.com");

    // An empty HOST must fail with exit code 1 and say why.
    WriteConfig("");
    CliRun unset = RunCli(Config() + "mail-test");
    EXPECT_EQ(unset.exitCode, 1);
    EXPECT_NE(unset.out.find("no mail server is configured"), std::string::npos) << unset.out;

    // The relay's certificate is not trusted without CAFILE: the mail fails with its text.
    m_dir.Write("config.ini", "[MAIL]\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(m_server->Port()) +
                                  "\r\nLOGIN=farm@example.com\r\nPASSWORD=secret-pass\r\n");
    CliRun untrusted = RunCli(Config() + "mail-test ops@example.com");
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_NE(untrusted.out.find("mail-test: Send mail Error SSL problem"), std::string::npos)
        << untrusted.out;
    // The count stays at two: the failed mail never reached the server.
    EXPECT_EQ(m_server->Mails().size(), 2u);
}

} // namespace
