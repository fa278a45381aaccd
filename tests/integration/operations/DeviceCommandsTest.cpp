/*
 * Drives the operations layer against the farm set up by OperationsFarm. It covers restart, blink,
 * shell operations, safe temperature, miner commands, voltage, first worker, log download and
 * static addressing. Each test starts miners on its own 127.77.x subnet, calls an operation with
 * Context(), then checks the return value, the exact log line (text, pane, highlight) and the
 * events the farm recorded. A command may be recorded after the call returns, so WaitForCommand or
 * WaitForEvent waits up to 3 s before events or miner views are read. SetFault changes one miner's
 * port behaviour to reach the failure branches.
 */
#include <chrono>
#include <string>

#include "OperationsFarm.h"
#include "net/ApiClient.h"
#include "operations/StaticAddress.h"

namespace {

using namespace std::chrono_literals;

// True as soon as the farm has recorded that command from that miner; false once 3 seconds pass
// without it.
bool WaitForCommand(minersim::Farm &farm, const std::string &address, const std::string &command)
{
    return farm.WaitForEvent(
        [&](const minersim::Event &event) { return event.miner == address && event.command == command; }, 3s);
}

class DeviceCommandsTest : public OperationsFarm {};

TEST_F(DeviceCommandsTest, RestartUsesTheServiceAndFallsBackToJson)
{
    minersim::MinerSpec noService = Miner("127.77.1.2");
    // With the service port refusing connections, RestartDevice must fall back to JSON, where the
    // farm records a reboot command.
    noService.serviceFault = minersim::Fault::Refuse;
    StartFarm({Miner("127.77.1.1"), noService});

    EXPECT_TRUE(RestartDevice(Context(), "127.77.1.1", RestartKind::Restart));
    ASSERT_TRUE(WaitForCommand(*m_farm, "127.77.1.1", "code 10"));
    // Protocol version 1, length 1036, flag 0, code 10, length 0.
    EXPECT_EQ(EventsNamed("127.77.1.1", "code 10")[0].headHex.substr(0, 40),
              "000000010000040c000000000000000a00000000");
    EXPECT_TRUE(HasLine("Sending command success!\r\n", true, false));

    EXPECT_TRUE(RestartDevice(Context(), "127.77.1.2", RestartKind::Reboot));
    ASSERT_TRUE(WaitForCommand(*m_farm, "127.77.1.2", "reboot"));
    EXPECT_TRUE(HasLine("Exec cmd:{\"parameter\": \"\", \"command\": \"reboot\"}\r\n", true, false))
        << m_log.DebugText();

    // The context menu's lines are Chinese whatever the language.
    m_log.Clear();
    EXPECT_TRUE(RestartDevice(Context(), "127.77.1.1", RestartKind::Reboot, RestartTexts::Fixed));
    EXPECT_TRUE(HasLine("发送命令成功\r\n", true, false));
    EXPECT_FALSE(RestartDevice(Context(), "127.77.1.9", RestartKind::Restart, RestartTexts::Fixed));
    EXPECT_TRUE(HasLine("连接设备127.77.1.9超时\r\n", true, false)) << m_log.DebugText();
}

TEST_F(DeviceCommandsTest, BlinkJudgesTheReplyOnlyWithoutAging)
{
    minersim::MinerSpec refusing = Miner("127.77.2.2");
    refusing.serviceFault = minersim::Fault::Status201;
    StartFarm({Miner("127.77.2.1"), refusing});

    // With aging on (Context(1)) a status-201 reply still counts as a blink. With aging off
    // (Context(0)) the reply is judged, so the same miner fails.
    EXPECT_TRUE(BlinkDevice(Context(1), "127.77.2.2"));
    EXPECT_TRUE(HasLine("127.77.2.2 starts to blink!\r\n", false, false));

    EXPECT_FALSE(BlinkDevice(Context(0), "127.77.2.2"));
    EXPECT_TRUE(HasLine("Failed to blink 127.77.2.2!\r\n", false, true)) << m_log.LogText();

    EXPECT_TRUE(BlinkDevice(Context(0), "127.77.2.1"));
    EXPECT_TRUE(HasLine("Success to blink 127.77.2.1!\r\n", false, false));
    // The header layout matches the restart above, but with flag 1 and code 5.
    EXPECT_EQ(EventsNamed("127.77.2.1", "code 5")[0].headHex.substr(0, 40),
              "000000010000040c000000010000000500000000");

    // A short reply also fails the blink, and unlike the refused status it brings the highlighted
    // debug-pane line.
    m_farm->SetFault("127.77.2.1", minersim::Port::Service, minersim::Fault::ShortReply);
    EXPECT_FALSE(BlinkDevice(Context(0), "127.77.2.1"));
    EXPECT_TRUE(HasLine("Failed to blink 127.77.2.1 ，please check it!\r\n", true, true))
        << m_log.DebugText();

    SetUiLanguage(Language::Chinese);
    EXPECT_FALSE(BlinkDevice(Context(0), "127.77.2.9"));
    EXPECT_TRUE(HasLine("连接设备127.77.2.9失败，请检查!\r\n", true, true));
}

TEST_F(DeviceCommandsTest, ShellOperationsSendTheirTextsAndShowTheOutput)
{
    StartFarm(Miners("127.77.3", 3));
    EXPECT_TRUE(RunShellOperation(Context(), "127.77.3.1", OperationCode::SystemCommand, "uptime"));
    auto lines = m_log.Lines();
    ASSERT_FALSE(lines.empty());
    const std::string &shown = lines.back().text;
    // rfind at position 0 tests for a prefix: the success header, then the uptime output of the
    // farm.
    EXPECT_EQ(shown.rfind("127.77.3.1:succdeded to exec cmd \r\n up ", 0), 0u) << shown;
    EXPECT_NE(shown.find("load average"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");

    EXPECT_TRUE(RunShellOperation(Context(), "127.77.3.2", OperationCode::DeleteName));
    // DeleteName is called without text; the operation supplies the shell command itself.
    EXPECT_EQ(EventsNamed("127.77.3.2", "code 4")[0].parameter, "rm /etc/cgminer/name.txt");

    EXPECT_TRUE(RunShellOperation(Context(), "127.77.3.3", OperationCode::Dhcp));
    // The Dhcp line is logged when the command is sent; the farm's record of it is awaited
    // separately below.
    EXPECT_TRUE(HasLine("127.77.3.3 succdeded send cmd /usr/local/sbin/setnetwork.sh\r\n", false, false));
    ASSERT_TRUE(WaitForCommand(*m_farm, "127.77.3.3", "code 4"));
    EXPECT_EQ(m_farm->View("127.77.3.3")->networkCommand, "/usr/local/sbin/setnetwork.sh");

    EXPECT_FALSE(RunShellOperation(Context(), "127.77.3.1", OperationCode::SystemCommand, ""));
    EXPECT_TRUE(HasLine("No cmd setting up!\r\n", false, false));
    // A 1024-character command is refused as well as an empty one.
    EXPECT_FALSE(
        RunShellOperation(Context(), "127.77.3.1", OperationCode::SystemCommand, std::string(1024, 'x')));

    m_farm->SetFault("127.77.3.1", minersim::Port::Service, minersim::Fault::Status201);
    EXPECT_FALSE(RunShellOperation(Context(), "127.77.3.1", OperationCode::SystemCommand, "ls"));
    EXPECT_TRUE(HasLine("127.77.3.1:failed to exec cmd\r\n", false, true));

    // Control characters of the output never reach the pane.
    m_farm->SetFault("127.77.3.1", minersim::Port::Service, minersim::Fault::None);
    m_farm->SetErrorText("127.77.3.1", "a\x1b[2Jb\rc\n");
    EXPECT_TRUE(
        RunShellOperation(Context(), "127.77.3.1", OperationCode::SystemCommand, "cat /root/error.txt"));
    // Escape and carriage return are dropped but the newline stays: "a\x1b[2Jb\rc\n" is shown as
    // a[2Jbc with its newline, then the closing CRLF.
    EXPECT_TRUE(HasLine("127.77.3.1:succdeded to exec cmd \r\na[2Jbc\n\r\n", false, false))
        << m_log.LogText();

    EXPECT_TRUE(RestoreFactorySettings(Context(), "127.77.3.2"));
    EXPECT_TRUE(HasLine("向设备127.77.3.2发送恢复出厂设置成功，稍等后重新搜索\r\n", false, false));
    // The restore script arrives at the farm as the parameter of a shell command.
    EXPECT_TRUE(m_farm->WaitForEvent(
        [](const minersim::Event &e) { return e.parameter == "sh /usr/local/sbin/restore.sh"; }, 3s));
}

TEST_F(DeviceCommandsTest, SafeTemperatureSendsTheWindowOrRefusesItOnce)
{
    StartFarm(Miners("127.77.4", 1));
    const std::string miner = "127.77.4.1";
    // Lowest above highest is refused with exactly one prompt question and, as the count below
    // shows, nothing is sent.
    EXPECT_FALSE(SetSafeTemperature(Context(), miner, "70", "60"));
    ASSERT_EQ(m_prompt.Questions().size(), 1u);
    EXPECT_NE(m_prompt.Questions()[0].find("The lowest temperature is too high,please reset it!"),
              std::string::npos);

    EXPECT_TRUE(SetSafeTemperature(Context(), miner, "60", "70"));
    EXPECT_TRUE(HasLine("The safe temperature is 60 ~ 70 ℃ now\r\n", false, false));
    // Text that is no number reads as atoi reads it.
    EXPECT_TRUE(SetSafeTemperature(Context(), miner, "warm", "45x"));
    // An empty field is refused with a log line rather than a prompt, which is why the question
    // count is still 1 at the end.
    EXPECT_FALSE(SetSafeTemperature(Context(), miner, "", "45"));
    EXPECT_TRUE(HasLine("Temperature not set up!\r\n", false, false));

    // "0,45" comes from "warm" and "45x" read as atoi reads them. Waiting for it ensures both
    // accepted windows are recorded before they are counted; the refused ones never reach the
    // farm.
    ASSERT_TRUE(m_farm->WaitForEvent([](const minersim::Event &e) { return e.parameter == "0,45"; }, 3s));
    auto sent = EventsNamed(miner, "pgasetwarnsafe");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].parameter, "60,70");
    EXPECT_EQ(sent[1].parameter, "0,45");
    EXPECT_EQ(m_prompt.Questions().size(), 1u);
}

TEST_F(DeviceCommandsTest, MinerCommandGuardsAndReply)
{
    StartFarm(Miners("127.77.5", 1));
    const std::string miner = "127.77.5.1";
    struct Refused {
        const char *command;
        const char *argument;
        int rows;
        const char *message;
    } refused[] = {
        {"", "", 1, "No cmd input!！"},
        {"chgalgorithm", "", 1, "Must have a argument【0 Dcr 1 Sia 2 Hsr】"},
        {"pgasetstaticipparam", "10.0.0.2", 2, "The same IP on different devices is not allowed！"},
    };
    for (const Refused &row : refused) {
        // Each guard refuses through the prompt, and its message must start the question.
        // pgasetstaticipparam is refused only when more than one row is selected.
        EXPECT_FALSE(RunMinerCommand(Context(), miner, row.command, row.argument, row.rows)) << row.command;
        EXPECT_EQ(m_prompt.Questions().back().find(row.message), 0u) << m_prompt.Questions().back();
    }
    std::string tooLong(4096, 'p');
    EXPECT_FALSE(RunMinerCommand(Context(), miner, "pgaGlobalPllset", tooLong, 1));
    // The oversize argument is refused before anything reaches the miner, so no event exists yet.
    EXPECT_TRUE(m_farm->EventsFor(miner).empty());

    EXPECT_TRUE(RunMinerCommand(Context(), miner, "pgaGlobalPllset", "30", 1));
    auto lines = m_log.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The reply JSON shows as the second-last line, highlighted, followed by a bare CRLF line.
    EXPECT_NE(lines[lines.size() - 2].text.find("\"Msg\":\"PLL set to 30\""), std::string::npos);
    EXPECT_TRUE(lines[lines.size() - 2].highlight);
    EXPECT_EQ(lines.back().text, "\r\n");
    EXPECT_EQ(EventsNamed(miner, "pgaGlobalPllset")[0].parameter, "30");

    // "pgasetstaticipparam" with one row and a command in other case pass the guards.
    EXPECT_TRUE(RunMinerCommand(Context(), miner, "chgAlgorithm", "1", 1));
    EXPECT_TRUE(RunMinerCommand(Context(), miner, "pgasetstaticipparam", "x", 1));

    // A silent JSON port makes the command fail with the fixed Chinese failure line, highlighted.
    m_farm->SetFault(miner, minersim::Port::Json, minersim::Fault::Silent);
    EXPECT_FALSE(RunMinerCommand(Context(), miner, "summary", "", 1));
    EXPECT_TRUE(HasLine("设备127.77.5.1执行命令失败，请检查\r\n", false, true));
}

TEST_F(DeviceCommandsTest, VoltageAndFirstWorker)
{
    StartFarm(Miners("127.77.6", 2));
    EXPECT_TRUE(SetDeviceVoltage(Context(), "127.77.6.1", "91"));
    EXPECT_TRUE(HasLine("Exec:{\"parameter\": \"91\", \"command\": \"pgasetvoltage\"}\r\n", true, false));
    EXPECT_TRUE(HasLine("The Voltage is 91 now\r\n", false, false));
    ASSERT_TRUE(WaitForCommand(*m_farm, "127.77.6.1", "pgasetvoltage"));
    // The farm's view of the miner keeps the voltage it was last sent.
    EXPECT_EQ(m_farm->View("127.77.6.1")->voltageSet, "91");

    EXPECT_FALSE(SetDeviceVoltage(Context(), "127.77.6.1", ""));
    EXPECT_TRUE(HasLine("Valtage not set up！\r\n", false, false));
    // 200 bytes with the NUL: 154 characters fit, 155 do not.
    EXPECT_TRUE(VoltageRefusal(std::string(154, '9')).empty());
    // 155 digits are refused before anything reaches the second miner.
    EXPECT_FALSE(SetDeviceVoltage(Context(), "127.77.6.2", std::string(155, '9')));
    EXPECT_TRUE(m_farm->EventsFor("127.77.6.2").empty());

    EXPECT_TRUE(ShowFirstWorker(Context(), "127.77.6.2"));
    // The line holds the miner address, then the first pool's URL and worker name as the farm
    // defines them.
    EXPECT_TRUE(HasLine("127.77.6.2 stratum+tcp://pool.example.invalid:3333 farm.default\r\n", false, false))
        << m_log.LogText();
    m_farm->SetFault("127.77.6.2", minersim::Port::Json, minersim::Fault::Garbage);
    EXPECT_FALSE(ShowFirstWorker(Context(), "127.77.6.2"));
    // Garbage on the JSON port fails when parsed, and the failure goes to the debug pane.
    EXPECT_TRUE(HasLine("Function parse() failed！\r\n", true, false)) << m_log.DebugText();
}

TEST_F(DeviceCommandsTest, LogDownloadWritesTheAnnouncedBytes)
{
    StartFarm(Miners("127.77.7", 3));
    testsupport::SandboxDir dir;
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += static_cast<char>('a' + i % 26);
    // The letters a to z repeat over 2500 bytes, so any misplaced or lost piece would show in the
    // file comparison.
    m_farm->SetLogText("127.77.7.1", text);
    EXPECT_TRUE(DownloadDeviceLog(Context(), "127.77.7.1", dir.Path().string()));
    EXPECT_TRUE(HasLine("Dev 127.77.7.1 get the log,length:2500\r\n", false, true));
    EXPECT_EQ(dir.Read("127.77.7.1_log.txt"), text);

    // A miner that stops sending before the announced length: the bytes so far stay.
    m_farm->SetLogText("127.77.7.2", text.substr(0, 1500), 1000);
    EXPECT_FALSE(DownloadDeviceLog(Context(), "127.77.7.2", dir.Path().string()));
    EXPECT_EQ(dir.Read("127.77.7.2_log.txt"), text.substr(0, 1500));
    EXPECT_TRUE(m_log.Contains("closed the connection after 1500 of 2500 bytes"));

    m_farm->SetLogText("127.77.7.3", "");
    // An empty log still succeeds and leaves an empty file.
    EXPECT_TRUE(DownloadDeviceLog(Context(), "127.77.7.3", dir.Path().string()));
    EXPECT_EQ(dir.Read("127.77.7.3_log.txt"), "");

    // Only a dotted address may name the file.
    for (const char *bad : {"../127.77.7.1", "127.77.7.1/x", "127.77.7", "host"}) {
        // A path part, a slash, too few parts or a host name are all refused, so only a dotted
        // address ends up in the file name.
        EXPECT_FALSE(DownloadDeviceLog(Context(), bad, dir.Path().string())) << bad;
    }
    EXPECT_TRUE(m_log.Contains("is not an IPv4 address"));

    m_farm->SetFault("127.77.7.3", minersim::Port::Service, minersim::Fault::Close);
    // With Close on the service port no reply head arrives, so nothing is downloaded.
    EXPECT_FALSE(DownloadDeviceLog(Context(), "127.77.7.3", dir.Path().string()));
    EXPECT_TRUE(HasLine("Dev 127.77.7.3 can't get the log!\r\n", false, true));
}

TEST_F(DeviceCommandsTest, StaticAddressProposalAndCommand)
{
    StaticAddressValues proposed = ProposeStaticAddress("10.1.2.33");
    EXPECT_EQ(FormatIpv4(proposed.address), "10.1.2.33");
    EXPECT_EQ(FormatIpv4(proposed.mask), "255.255.0.0");
    EXPECT_EQ(FormatIpv4(proposed.gateway), "10.1.2.1");
    EXPECT_EQ(FormatIpv4(proposed.dns), "114.114.114.114");
    EXPECT_EQ(StaticAddressCommand(proposed),
              "/usr/local/sbin/setnetwork.sh 10.1.2.33 255.255.0.0 10.1.2.1 114.114.114.114");
    // An empty input gives an all-zero address and gateway.
    EXPECT_EQ(FormatIpv4(ProposeStaticAddress("").address), "0.0.0.0");
    EXPECT_EQ(FormatIpv4(ProposeStaticAddress("").gateway), "0.0.0.0");

    StartFarm(Miners("127.77.8", 1));
    EXPECT_TRUE(SetStaticAddress(Context(), "127.77.8.1", proposed));
    EXPECT_TRUE(HasLine("127.77.8.1 set static ip success, rescan later\n", false, false));
    ASSERT_TRUE(WaitForCommand(*m_farm, "127.77.8.1", "code 4"));
    EXPECT_EQ(m_farm->View("127.77.8.1")->networkCommand, StaticAddressCommand(proposed));
    EXPECT_FALSE(SetStaticAddress(Context(), "127.77.8.2", proposed));
    EXPECT_TRUE(HasLine("127.77.8.2 connection failed, please check it\r\n", false, false));
}

} // namespace
