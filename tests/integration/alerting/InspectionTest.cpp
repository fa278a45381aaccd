/*
 * Integration tests that run Inspection against a simulated miner farm on loopback addresses, then
 * check the commands each miner received, how the position table was rewritten, the progress
 * statuses, the log texts and the alert mail. Each test starts a Farm on its own 127.72.<n> subnet
 * through the fixture and builds an Inspection over the fixture's NetContext, position vector and
 * progress recorder. It then calls Sweep and afterwards MailStep, which reports on what the sweep
 * found. The first test also starts a real SMTP server with per-run certificates to read the
 * delivered mail back. The last test drives the same pair through InspectionOperation and
 * RunOperation.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MailPeers.h"
#include "alerting/Inspection.h"
#include "alerting/InspectionOperation.h"
#include "core/DeviceList.h"
#include "core/TextCodec.h"
#include "core/UiLanguage.h"
#include "minersim/Farm.h"

using namespace std::chrono_literals;

namespace {

// Progress sink that keeps every status string passed to it and drops the counters, so a test can
// compare the ordered list of addresses announced during a sweep.
class RecordingProgress final : public IProgress {
public:
    void SetProgress(int, int, std::string_view status) override
    {
        // The lock lets SetProgress be called from another thread while the test reads Statuses.
        std::lock_guard lock(m_mutex);
        m_statuses.emplace_back(status);
    }
    std::vector<std::string> Statuses() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller compares a stable snapshot.
        return m_statuses;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_statuses;
};

// A farm on 127.72.<n>.x, every test its own /24, with the inspection's context.
class InspectionTest : public ::testing::Test {
protected:
    // Restores the Chinese UI language after each test, because the second test switches to
    // English and other tests expect the Chinese log texts.
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    std::string Address(int host) const { return m_prefix + "." + std::to_string(host); }

    // Each spec arrives with only a host number in address; the loop turns it into a full address
    // before the farm is configured.
    void StartFarm(int subnet, std::vector<minersim::MinerSpec> miners)
    {
        m_prefix = "127.72." + std::to_string(subnet);
        minersim::FarmConfig config;
        for (minersim::MinerSpec &m : miners)
            m.address = Address(std::stoi(m.address));
        config.miners = std::move(miners);
        config.reportPort = 0;
        config.idleTimeoutMs = 3000;
        config.lingerMs = 300;
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(5s));
    }

    // Every simulated miner has the same model; host is only the host number, which StartFarm
    // expands, and mac defaults to empty.
    static minersim::MinerSpec Miner(const std::string &host, const std::string &name,
                                     const std::string &mac = "")
    {
        minersim::MinerSpec spec;
        spec.address = host;
        spec.model = "QR-A3";
        spec.name = name;
        spec.mac = mac;
        return spec;
    }

    // The 300 ms timeout keeps unanswered addresses short. highTemp 80 is the line the first test
    // straddles: 80 and 79.5 stay normal, 85 is over. The trailing ';' in mails lets the test
    // check that the empty piece after it does not become a recipient.
    InspectionSettings Settings() const
    {
        InspectionSettings s;
        s.timeoutMs = 300;
        s.highTemp = 80;
        s.mails = "ops@example.com;";
        return s;
    }

    // Flattens the farm's event log for one address into "command parameter" strings. Commands
    // that start with "code" are kept without their parameter, so they compare as "code 9" or
    // "code 10" whatever parameter they carried.
    std::vector<std::string> Commands(const std::string &address) const
    {
        std::vector<std::string> out;
        for (const minersim::Event &e : m_farm->EventsFor(address))
            out.push_back(e.command +
                          (e.parameter.empty() || e.command.rfind("code", 0) == 0 ? "" : " " + e.parameter));
        return out;
    }

    std::string m_prefix;
    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    // Built from m_log and m_prompt, so those two must stay declared above it, because members are
    // initialised in declaration order.
    NetContext m_context{m_log, m_prompt};
    RecordingProgress m_progress;
    // Passed by reference to each Inspection; the sweep rewrites state and ip in place, and the
    // tests assert on these fields.
    std::vector<PositionEntry> m_positions;
};

TEST_F(InspectionTest, PassSkipsTheEndAddressRestartsTheHotMinerAndMailsTheAbnormalOnes)
{
    StartFarm(1, {Miner("10", "rack1-a"), Miner("11", "rack1-b"), Miner("12", "rack1-c")});
    ASSERT_TRUE(m_farm->SetTemperatures(Address(10), {60, 80, 79.5, 70})); // at or below HIGHTEMP
    ASSERT_TRUE(m_farm->SetTemperatures(Address(11), {60, 85, 70, 70}));   // Temp2 = HIGHTEMP + 5
    // After the sweep, the assertions below show state 0 for a found normal miner, 4 for the
    // restarted hot one and 1 for an entry that was not found.
    m_positions = {
        {"10.0.0.1", "", "RACK1-A", 1}, // found under another address, name in other case
        {"10.0.0.2", "", "rack1-b", 0},
        {"10.0.0.3", "", "rack1-c", 0}, // lives on the end address, which is not inspected
        {"10.0.0.4", "", "ghost", 0},
    };
    Inspection inspection(m_context, m_positions, m_progress);
    // Only the range flagged true is swept, and it stops before its end address, so exactly .10
    // and .11 are contacted. The 127.72.9 range, flagged false, yields no status.
    ASSERT_TRUE(
        inspection.Sweep({{m_prefix + ".10-12", "", true}, {"127.72.9.1-200", "", false}}, Settings()));

    // One status per contacted address, in sweep order, each with the same fixed prefix.
    EXPECT_EQ(m_progress.Statuses(), (std::vector<std::string>{"巡检" + Address(10), "巡检" + Address(11)}));
    EXPECT_TRUE(m_farm->EventsFor(Address(12)).empty()) << "the end address was contacted";
    // A miner within the temperature limit gets only the two queries and no restart.
    EXPECT_EQ(Commands(Address(10)), (std::vector<std::string>{"devs", "summary"}));
    EXPECT_EQ(m_farm->View(Address(10))->restarts, 0);
    // The PLL request travels on the summary connection, the identity and restart on
    // connections of their own, so the simulator may log them in either order.
    EXPECT_TRUE(testsupport::WaitFor([&] { return Commands(Address(11)).size() >= 5; }));
    std::vector<std::string> hot = Commands(Address(11));
    // Five commands: the two queries, then the PLL request and the two code commands.
    ASSERT_EQ(hot.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(hot.begin(), hot.begin() + 2),
              (std::vector<std::string>{"devs", "summary"}));
    // Only the last three are sorted, because they travel on separate connections and may be
    // logged in any order; the first two stay ordered.
    std::sort(hot.begin() + 2, hot.end());
    EXPECT_EQ(std::vector<std::string>(hot.begin() + 2, hot.end()),
              (std::vector<std::string>{"code 10", "code 9", "pgaGlobalPllset 30"}));
    // The restart is counted by the simulator after the sweep returns, so the test waits for it.
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_farm->View(Address(11))->restarts == 1; }));

    // "RACK1-A" matched the miner named "rack1-a": its ip is rewritten to the address where it was
    // found and its state drops from 1 to 0.
    EXPECT_EQ(m_positions[0].state, 0);
    EXPECT_EQ(m_positions[0].ip, Address(10));
    EXPECT_EQ(m_positions[1].state, 4);
    EXPECT_EQ(m_positions[1].ip, Address(11));
    EXPECT_EQ(m_positions[2].state, 1);
    // Entries that were not found keep their stored ip.
    EXPECT_EQ(m_positions[2].ip, "10.0.0.3");
    EXPECT_EQ(m_positions[3].state, 1);
    // The maximum is taken over every sensor of every contacted miner, here Temp2 = 85 of miner
    // .11.
    EXPECT_DOUBLE_EQ(inspection.MaxTemperature(), 85.0);
    EXPECT_TRUE(m_log.DebugText().find("发送重启命令成功\r\n") != std::string::npos) << m_log.DebugText();

    // The mail, through a real server.
    const TestCertificates certs;
    ASSERT_TRUE(certs.ok);
    SmtpServerOptions options;
    options.cert = certs.serverCert;
    options.key = certs.serverKey;
    AiosmtpdServer server(options);
    ASSERT_TRUE(server.Started()) << server.StartError();
    MailAccount account;
    account.host = "127.0.0.1";
    account.port = uint16_t(server.Port());
    account.login = "farm@example.com";
    account.password = "secret-pass";
    account.trustFile = certs.serverCert;
    EXPECT_EQ(inspection.MailStep(Settings(), account), Inspection::MailOutcome::Sent) << m_log.LogText();
    // Three of the four positions are abnormal: the restarted rack1-b plus rack1-c and ghost,
    // which were not found. These are the 4 and 3 in the subject line.
    EXPECT_EQ(inspection.AbnormalCount(), 3);
    ASSERT_TRUE(server.WaitForMails(1));
    Json::Value mail = server.Mails()[0];
    ASSERT_EQ(mail["rcpt"].size(), 1u) << "the empty piece after the trailing ';' became a recipient";
    EXPECT_EQ(mail["rcpt"][0].asString(), "ops@example.com");

    // The mail is GBK-encoded; data_hex is decoded to raw bytes and converted to UTF-8 so the
    // Chinese literals compare.
    const std::string data = GbkToUtf8(AiosmtpdServer::HexDecode(mail["data_hex"].asString()));
    EXPECT_NE(data.find("\r\nSubject: 4个设备巡检中，3个设备异常\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("Content-type: text/plain; charset=\"gbk\"\r\n"), std::string::npos);
    EXPECT_NE(data.find("X-Mailer: The Bat! (v3.02) Professional\r\n"), std::string::npos);
    // The expected body lists the restarted miner under its new address, then the two missing
    // entries with their stored ips, then the maximum printed with six decimals (85.000000).
    const std::string body = "Hello,all\r\n"
                             "\r\n"
                             "1台Miner程序未启动设备\r\n" +
                             Address(11) +
                             " rack1-b\r\n"
                             "2台掉线设备\r\n"
                             "10.0.0.3 rack1-c\r\n"
                             "10.0.0.4 ghost\r\n"
                             "设备最高温度85.000000\r\n"
                             "\r\n";
    ASSERT_GT(data.size(), body.size() + 5);
    // Compares only the tail, the body plus one more CRLF, so the varying headers do not matter.
    EXPECT_EQ(data.substr(data.size() - body.size() - 2), body + "\r\n") << data;
    EXPECT_NE(m_log.DebugText().find("4个设备巡检中，3个设备异常，将要发送邮件\r\n"), std::string::npos);
    // LogText holds only the missing-miner lines; the restart and mail notices go to the debug
    // text.
    EXPECT_EQ(m_log.LogText(), "10.0.0.3 rack1-c\r\n10.0.0.4 ghost\r\n");
}

TEST_F(InspectionTest, SilentMinerIsFoundByMacRestartedAndEveryFailureIsLogged)
{
    // Miner .20 has no name and an upper-case MAC, and refuses JSON. The position holds the MAC in
    // lower case, so only a case-insensitive MAC match can find it.
    minersim::MinerSpec silent = Miner("20", "", "A1B2C3D4E5F6");
    silent.jsonFault = minersim::Fault::Refuse;
    minersim::MinerSpec garbage = Miner("21", "rack2-b");
    // Garbage JSON replies cause a parse error, yet the position is still matched by the name
    // rack2-b from the identity reply.
    garbage.jsonFault = minersim::Fault::Garbage;
    StartFarm(2, {silent, garbage});
    // No miner is named rack2-c, so that entry stays at state 1.
    m_positions = {{"", "a1b2c3d4e5f6", "rack2-a", 1}, {"", "", "rack2-b", 1}, {"", "", "rack2-c", 1}};
    // English changes the restart success line, while the timeout and parse-error lines checked
    // below stay in Chinese.
    SetUiLanguage(Language::English);
    Inspection inspection(m_context, m_positions, m_progress);
    // The range .20-23 contacts .20, .21 and .22. No miner lives on .22, so it times out, and .23,
    // the end address, never appears in the debug text.
    ASSERT_TRUE(inspection.Sweep({{m_prefix + ".20-23", "", true}}, Settings()));

    EXPECT_EQ(m_positions[0].state, 4) << "matched by MAC";
    EXPECT_EQ(m_positions[0].ip, Address(20));
    EXPECT_EQ(m_positions[1].state, 4) << "matched by the name from the identity reply";
    EXPECT_EQ(m_positions[1].ip, Address(21));
    EXPECT_EQ(m_positions[2].state, 1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_farm->View(Address(20))->restarts == 1; }));
    const std::string debug = m_log.DebugText();
    for (const std::string &line :
         {"连接设备" + Address(20) + "超时\r\n", "设备" + Address(21) + "命令解析出错\r\n",
          std::string("Restart sending success!\r\n"), "连接设备" + Address(22) + "超时\r\n"}) {
        EXPECT_NE(debug.find(line), std::string::npos) << line << "\n" << debug;
    }
    EXPECT_EQ(debug.find(Address(23)), std::string::npos);

    // The mail account points at a port where nothing listens: one error line, no crash.
    MailAccount account;
    account.host = "127.0.0.1";
    account.port = 1;
    account.login = "farm@example.com";
    account.password = "x";
    // Nothing listens on port 1 of loopback, so the connect fails: MailStep returns Failed and
    // logs one line.
    EXPECT_EQ(inspection.MailStep(Settings(), account), Inspection::MailOutcome::Failed);
    EXPECT_NE(m_log.LogText().find("Send mail Error Function connect failed\r\n"), std::string::npos)
        << m_log.LogText();
}

TEST_F(InspectionTest, NoMailWhenEveryMinerIsFoundAndTheMaximumIsKeptAcrossPasses)
{
    StartFarm(3, {Miner("30", "rack3-a"), Miner("31", "rack3-b")});
    // Miner .30 reports 90, above highTemp, but has no position entry; .31 does.
    ASSERT_TRUE(m_farm->SetTemperatures(Address(30), {90, 70, 70, 70}));
    ASSERT_TRUE(m_farm->SetTemperatures(Address(31), {60, 60, 60, 60}));
    // Only rack3-b is listed, yet the 90 from unlisted miner .30 still sets MaxTemperature.
    m_positions = {{"", "", "rack3-b", 1}};
    Inspection inspection(m_context, m_positions, m_progress);
    ASSERT_TRUE(inspection.Sweep({{m_prefix + ".30-32", "", true}}, Settings()));
    EXPECT_EQ(m_positions[0].state, 0);
    EXPECT_DOUBLE_EQ(inspection.MaxTemperature(), 90.0);

    MailAccount nowhere; // no server: a mail attempt would fail
    // With no abnormal entry, MailStep returns NotNeeded and the empty account is not used.
    EXPECT_EQ(inspection.MailStep(Settings(), nowhere), Inspection::MailOutcome::NotNeeded);
    EXPECT_EQ(m_log.LogText(), "未发现异常设备，不再发送邮件\r\n");
    EXPECT_EQ(inspection.AbnormalCount(), 0);

    // A stop request ends the sweep before the next address.
    m_farm->ClearEvents();
    // The callback returns false, so the sweep stops before the first address. Sweep returns
    // false, no event is logged, and MaxTemperature keeps the 90 from the earlier pass instead of
    // resetting.
    EXPECT_FALSE(inspection.Sweep({{m_prefix + ".30-32", "", true}}, Settings(), [] { return false; }));
    EXPECT_TRUE(m_farm->Events().empty());
    EXPECT_DOUBLE_EQ(inspection.MaxTemperature(), 90.0);
}

} // namespace

namespace {

TEST_F(InspectionTest, OperationRunnerRunsTheSweepThenTheMailStep)
{
    StartFarm(4, {Miner("40", "rack4-a")});
    m_positions = {{"", "", "rack4-a", 1}};
    Inspection inspection(m_context, m_positions, m_progress);
    DeviceList list; // code 3 does nothing per row; an empty list still inspects
    std::atomic<bool> running{true};
    // RunOperation drives the operation over the list; the two results checked below show that the
    // sweep ran and then the mail step.
    InspectionOperation operation(inspection, {{m_prefix + ".40-41", "", true}}, Settings(), MailAccount{});
    RunOperation(list, operation, running, {});
    EXPECT_TRUE(operation.SweepCompleted());
    EXPECT_EQ(operation.Outcome(), Inspection::MailOutcome::NotNeeded);
    EXPECT_EQ(m_positions[0].state, 0);
    EXPECT_EQ(m_log.LogText(), "未发现异常设备，不再发送邮件\r\n");

    // Stopped before the sweep: no address is contacted and no mail step runs.
    m_log.Clear();
    m_farm->ClearEvents();
    // With running false before RunOperation starts, SweepCompleted stays false, no address is
    // contacted, and no mail step writes its log line.
    running = false;
    InspectionOperation stopped(inspection, {{m_prefix + ".40-41", "", true}}, Settings(), MailAccount{});
    RunOperation(list, stopped, running, {});
    EXPECT_FALSE(stopped.SweepCompleted());
    EXPECT_TRUE(m_farm->Events().empty());
    EXPECT_EQ(m_log.LogText(), "");
}

} // namespace
