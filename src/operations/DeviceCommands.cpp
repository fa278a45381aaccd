/*
 * Carries out each per-miner operation over one of two channels. One is the device service,
 * reached through ServiceConnection with binary packets. The other is the mining program's JSON
 * command port, reached through a StreamSocket filled by OpenApi. Each function first checks its
 * input, then connects, sends and, where the operation has an answer, reads it, writing a log line
 * at each failure. Sockets and connections are locals, so every return path closes them. Restart
 * and reboot fall back to the JSON port when the service cannot be opened.
 */
#include "operations/DeviceCommands.h"

#include <cstring>
#include <exception>
#include <optional>

#include "core/IniFile.h"
#include "core/UiLanguage.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "net/ServiceExchange.h"
#include "operations/DeviceText.h"

namespace {

using devicetext::Debug;
using devicetext::Fmt;
using devicetext::Log;
using devicetext::TrFmt;

constexpr const char *kDeleteNameCommand = "rm /etc/cgminer/name.txt";
constexpr const char *kDhcpCommand = "/usr/local/sbin/setnetwork.sh";
constexpr const char *kRestoreCommand = "sh /usr/local/sbin/restore.sh";

ConnectTimeout Milliseconds(int ms)
{
    // TIMEOUT-style conversion: 100 becomes 0 s and 100000 us, 2000 becomes 2 s and 0 us.
    return ConnectTimeout::FromMilliseconds(ms);
}

// Connects to the mining program's command port; the socket is closed by its owner.
bool OpenApi(const DeviceCommandContext &context, const std::string &address, int connectMs,
             StreamSocket &socket)
{
    // Stream_Connect writes straight into the StreamSocket, so a socket opened here is closed by
    // the caller's local on every path.
    return Stream_Connect(context.net, socket.Out(), address.c_str(), context.apiPort,
                          Milliseconds(connectMs)) >= 0;
}

bool SendAll(const DeviceCommandContext &context, const StreamSocket &socket, std::string_view text)
{
    ssize_t sent = Stream_Send(context.net, socket.Get(), text.data(), text.size());
    // A short send counts as a failure and is not retried. So does -1, which the size check alone
    // would turn into a huge unsigned count; testing sent >= 0 first prevents that.
    return sent >= 0 && static_cast<size_t>(sent) == text.size();
}

// A request that must fit its fixed buffer with the terminating NUL.
bool FitsBuffer(const std::string &request, size_t buffer)
{
    // The +1 is the NUL: a 199-character request fits a 200-byte buffer, a 200-character one does
    // not.
    return request.size() + 1 <= buffer;
}

bool RestartOverJson(const DeviceCommandContext &context, const std::string &address, RestartKind kind,
                     bool fixed)
{
    // Uses the TIMEOUT-bound connect time-out, not the fixed device-command ones.
    StreamSocket socket;
    if (!OpenApi(context, address, context.timeoutMs, socket)) {
        Debug(context.net.log, false,
              fixed ? Fmt("连接设备%s超时\r\n", address)
                    : TrFmt("%s connection timeout!\r\n", "连接设备%s超时!\r\n", address));
        return false;
    }
    // The plain API command that matches the service code chosen in RestartDevice.
    std::string request = BuildApiRequest(kind == RestartKind::Restart ? "restart" : "reboot");
    Debug(context.net.log, false,
          fixed ? Fmt("执行命令:%s\r\n", request) : TrFmt("Exec cmd:%s\r\n", "执行命令:%s\r\n", request));
    // No reply is read; a whole send is success.
    if (SendAll(context, socket, request))
        return true;
    Debug(context.net.log, false,
          fixed ? std::string("发送命令失败\r\n")
                : std::string(Tr("Sending command failed!\r\n", "发送命令失败!\r\n")));
    return false;
}

} // namespace

bool RestartDevice(const DeviceCommandContext &context, const std::string &address, RestartKind kind,
                   RestartTexts texts)
{
    // Fixed selects the unconditional Chinese lines; Dialog picks them through the UI language.
    const bool fixed = texts == RestartTexts::Fixed;
    ServiceCode code = kind == RestartKind::Restart ? ServiceCode::RestartMiner : ServiceCode::RebootDevice;
    ServiceConnection connection(context.net, address);
    // Only a failed open falls back to the JSON port. A failed send on an open service connection
    // is reported as failure and not retried.
    if (!connection.Open(ServiceConnectTimeout(code, context.timeoutMs))) {
        // An older service may be missing while the mining program still answers.
        return RestartOverJson(context, address, kind, fixed);
    }
    // The plain packet of a code is assumed to be always buildable, so the optional is
    // dereferenced without a check.
    bool sent = connection.Send(*BuildServicePlainPacket(code));
    if (fixed)
        Debug(context.net.log, false, sent ? "发送命令成功\r\n" : "发送命令失败\r\n");
    else
        Debug(context.net.log, false,
              sent ? Tr("Sending command success!\r\n", "发送命令成功\r\n")
                   : Tr("Sending command failed!\r\n", "发送命令失败\r\n"));
    return sent;
}

bool BlinkDevice(const DeviceCommandContext &context, const std::string &address)
{
    ILogSink &log = context.net.log;
    ServiceConnection connection(context.net, address);
    // How the time-out is derived from the code and TIMEOUT is up to ServiceConnectTimeout.
    if (!connection.Open(ServiceConnectTimeout(ServiceCode::FlashLed, context.timeoutMs))) {
        Debug(log, true,
              TrFmt("%s connection timeout please check it!\r\n", "连接设备%s失败，请检查!\r\n", address));
        return false;
    }
    if (!connection.Send(*BuildServicePlainPacket(ServiceCode::FlashLed))) {
        Debug(log, true,
              TrFmt("Failed to send request to %s，please check it!\r\n", "向设备%s发送请求失败，请检查\r\n",
                    address));
        return false;
    }
    if (context.aging != 0) {
        // During burn-in the farm blinks many miners in a row; waiting for each answer
        // would slow the cycle down, so the request alone counts.
        Log(log, false, TrFmt("%s starts to blink!\r\n", "设备%s闪烁\r\n", address));
        return true;
    }
    // The result of ReceiveReply is not used. A time-out, an early close or a short head all show
    // up as an incomplete reply.
    ServiceReply reply;
    connection.ReceiveReply(kDeviceReplyMs, reply);
    if (!reply.Complete()) {
        Debug(log, true,
              TrFmt("Failed to blink %s ，please check it!\r\n", "设备%s闪烁失败,请检查！\r\n", address));
        return false;
    }
    // A complete reply with any status other than success is still a failed blink.
    if (reply.IsSuccess()) {
        Log(log, false, TrFmt("Success to blink %s!\r\n", "设备%s闪烁成功\r\n", address));
        return true;
    }
    Log(log, true, TrFmt("Failed to blink %s!\r\n", "设备%s闪烁失败!\r\n", address));
    return false;
}

std::string VoltageRefusal(std::string_view voltage)
{
    // The whole request is built with the voltage, so quoting or escaping added by BuildApiRequest
    // counts against the 200 bytes.
    if (FitsBuffer(BuildApiRequest("pgasetvoltage", voltage), kShortRequestBuffer))
        return {};
    // The room reported is the buffer, less its NUL, less the bare request without an argument.
    size_t room = kShortRequestBuffer - 1 - BuildApiRequest("pgasetvoltage").size();
    return TrFmt("The voltage text is too long: at most %s characters\r\n", "电压文本过长：最多%s个字符\r\n",
                 std::to_string(room));
}

bool SetDeviceVoltage(const DeviceCommandContext &context, const std::string &address,
                      std::string_view voltage)
{
    ILogSink &log = context.net.log;
    // Both guards run before any connection is made, so a refused voltage costs no network time.
    if (voltage.empty()) {
        Log(log, false, Tr("Valtage not set up！\r\n", "没有设置电压！\r\n"));
        return false;
    }
    if (std::string refusal = VoltageRefusal(voltage); !refusal.empty()) {
        Log(log, true, refusal);
        return false;
    }
    std::string request = BuildApiRequest("pgasetvoltage", voltage);
    Debug(log, false, Fmt("Exec:%s\r\n", request));
    StreamSocket socket;
    if (!OpenApi(context, address, context.timeoutMs, socket)) {
        Debug(log, false, Fmt("%s connection timeout\r\n", address));
        return false;
    }
    // A failure here ends the operation, unlike the receive time-out setters of the JSON reads
    // below, whose results are ignored.
    if (!Stream_SetSendTimeout(context.net, socket.Get(), kSendTimeoutMs)) {
        Debug(log, false, Fmt("%s:failed to set up sockopt\r\n", address));
        return false;
    }
    if (!SendAll(context, socket, request)) {
        Debug(log, false, Tr("Failed to send cmd\r\n", "发送命令失败\r\n"));
        return false;
    }
    // No reply is read: the line only means the request was sent in full.
    Log(log, false, TrFmt("The Voltage is %s now\r\n", "电压已设置为%s\r\n", voltage));
    return true;
}

namespace {

// Priority 0 marks the pool the miner uses first; a pool without one counts as first.
bool IsFirstPriority(const Json::Value &priority)
{
    // A missing Priority member comes back as a null value, which counts as first priority.
    if (priority.isNull())
        return true;
    // The integer reading is tried before the real one. A real such as 0.5 also counts as first,
    // because it lies strictly between -1 and 1.
    if (std::optional<int> value = JsonInt(priority))
        return *value == 0;
    if (std::optional<double> value = JsonReal(priority))
        return *value > -1.0 && *value < 1.0;
    return false;
}

// Writes the pool lines of a parsed "pools" reply; false when no pool could be shown.
bool ShowPools(ILogSink &log, const std::string &address, const Json::Value &pools)
{
    bool shown = false;
    // Every first-priority pool is written, so several pools with priority 0 give several lines.
    for (Json::ArrayIndex i = 0; i < pools.size(); ++i) {
        const Json::Value &pool = pools[i];
        if (!IsFirstPriority(JsonMember(pool, "Priority")))
            continue;
        std::optional<std::string> user = JsonText(JsonMember(pool, "User"));
        std::optional<std::string> url = JsonText(JsonMember(pool, "URL"));
        if (user && url) {
            Log(log, false, address + " " + PeerTextForLog(*url) + " " + PeerTextForLog(*user) + "\r\n");
            shown = true;
        } else {
            // One such line is written for each first-priority pool lacking a text User or URL,
            // and that pool does not count as shown.
            Log(log, false, "Mining pools not found\r\n");
        }
    }
    return shown;
}

} // namespace

bool ShowFirstWorker(const DeviceCommandContext &context, const std::string &address)
{
    ILogSink &log = context.net.log;
    StreamSocket socket;
    // Uses the fixed 2000 ms connect time-out, not TIMEOUT.
    if (!OpenApi(context, address, kDeviceCommandConnectMs, socket)) {
        Debug(log, false, "Function Stream_Connect() failed\r\n");
        return false;
    }
    // Its result is ignored: the read below passes its own time-out as well.
    Stream_SetRecvTimeout(context.net, socket.Get(), kApiTimeoutMs);
    if (!SendAll(context, socket, BuildApiRequest("pools"))) {
        Debug(log, false, "Cmd sending failure\r\n");
        return false;
    }
    std::string reply = ApiReadSingle(context.net, socket.Get(), kApiTimeoutMs);
    // The socket is closed before parsing, so a slow parse holds no connection.
    socket.Close();
    if (reply.empty()) {
        Debug(log, false, "recv() failure!\r\n");
        return false;
    }
    // A miner's bytes reach the JSON library here: whatever it throws means "did not parse".
    try {
        Json::Value root;
        if (!ParseApiReply(reply, root)) {
            Debug(log, false, "Function parse() failed！\r\n");
            return false;
        }
        // The reply must carry the status envelope before its POOLS member is looked at.
        if (!HasStatusEnvelope(root)) {
            Debug(log, false, "Failed to analyse the data on the device！\r\n");
            return false;
        }
        const Json::Value &pools = JsonMember(root, "POOLS");
        if (!pools.isArray()) {
            Debug(log, false, "Failed to analyse the received data on the device！\r\n");
            return false;
        }
        // False when POOLS is empty or no pool had priority 0 with both texts.
        return ShowPools(log, address, pools);
    } catch (const std::exception &) {
        Debug(log, false, "Function parse() failed！\r\n");
        return false;
    }
}

bool SetSafeTemperature(const DeviceCommandContext &context, const std::string &address,
                        std::string_view lowText, std::string_view highText)
{
    ILogSink &log = context.net.log;
    if (lowText.empty() || highText.empty()) {
        Log(log, false, "Temperature not set up!\r\n");
        return false;
    }
    StreamSocket socket;
    // The connection is opened before the window is checked. A reversed window is still refused
    // before any send, and the local socket closes it.
    if (!OpenApi(context, address, kDeviceCommandConnectMs, socket)) {
        Debug(log, false, "Function Stream_Connect() connection failure!\r\n");
        return false;
    }
    Stream_SetRecvTimeout(context.net, socket.Get(), kApiTimeoutMs);
    // Read the way atoi reads them: "40" and "85" give 40 and 85, sent as "40,85". Trailing text
    // such as "40x" is dropped from what goes out.
    int low = ParseAtoi(lowText);
    int high = ParseAtoi(highText);
    // Equal limits pass, so "60" and "60" send "60,60".
    if (low > high) {
        context.net.prompt.Show(
            Tr("The lowest temperature is too high,please reset it!", "低温大于高温请重设"));
        return false;
    }
    std::string parameter = std::to_string(low) + "," + std::to_string(high);
    if (!SendAll(context, socket, BuildApiRequest("pgasetwarnsafe", parameter))) {
        Debug(log, false, "Cmd sending failure\r\n");
        return false;
    }
    Log(log, false,
        "The safe temperature is " + std::to_string(low) + " ~ " + std::to_string(high) + " ℃ now\r\n");
    return true;
}

std::string ShellOperationCommand(OperationCode code, std::string_view systemCommand)
{
    switch (code) {
    case OperationCode::DeleteName:
        return kDeleteNameCommand;
    case OperationCode::Dhcp:
        return kDhcpCommand;
    case OperationCode::Restore:
        return kRestoreCommand;
    default:
        // Only the system command (and any other code) uses the caller's text; an empty text here
        // is refused by RunShellOperation.
        return std::string(systemCommand);
    }
}

bool RunShellOperation(const DeviceCommandContext &context, const std::string &address, OperationCode code,
                       std::string_view systemCommand)
{
    ILogSink &log = context.net.log;
    std::string command = ShellOperationCommand(code, systemCommand);
    if (command.empty()) {
        Log(log, false, "No cmd setting up!\r\n");
        return false;
    }
    // The packet is built before connecting, so a command too long for the service packet is
    // refused without touching the network.
    std::optional<ServicePacket> packet = BuildServiceTextPacket(ServiceCode::RunShell, command);
    if (!packet) {
        Log(log, true,
            TrFmt("The command is too long: at most %s bytes\r\n", "命令过长：最多%s个字节\r\n",
                  std::to_string(kServiceMaxText)));
        return false;
    }
    ServiceConnection connection(context.net, address);
    if (!connection.Open(ServiceConnectTimeout(ServiceCode::RunShell, context.timeoutMs))) {
        Debug(log, true, Fmt("%s connection failed，please check it\r\n", address));
        return false;
    }
    if (!connection.Send(*packet)) {
        Debug(log, true, Fmt("%s: function Stream_Send() failure\n", address));
        return false;
    }
    // No reply is read for DHCP, so success only means the packet was sent.
    if (code == OperationCode::Dhcp) {
        // The miner drops its address as it applies the command, so no answer can come.
        Log(log, false,
            IsEnglish() ? Fmt("%s succdeded send cmd ", address) + PeerTextForLog(command) + "\r\n"
                        : Fmt("%s 发送命令成功\r\n", address));
        return true;
    }
    ServiceReply reply;
    // Only a failed read ends the operation here. A read that merely timed out or got a short
    // answer is not distinguished from a complete one.
    if (connection.ReceiveReply(kDeviceReplyMs, reply) < 0) {
        Log(log, true, Fmt("%s: function Stream_Recv() failure\r\n", address));
        return false;
    }
    // Any read that did not fail is judged by the status of the cleared buffer.
    if (reply.IsSuccess()) {
        Log(log, false,
            Fmt("%s:succdeded to exec cmd \r\n", address) + PeerTextForLog(reply.BodyText()) + "\r\n");
        return true;
    }
    Log(log, true, Fmt("%s:failed to exec cmd\r\n", address));
    return false;
}

namespace {

std::string MinerRequest(std::string_view command, std::string_view argument)
{
    return BuildApiRequest(command, argument);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so strncasecmp reads exactly a.size() bytes of each view and
    // never needs a NUL terminator.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string MinerCommandRefusal(std::string_view command, std::string_view argument, int listRowCount)
{
    if (command.empty())
        return std::string(Tr("No cmd input!！", "命令不能为空！"));
    // The row count, not the selection, decides this. With two or more rows in the list, a static
    // address is refused even if only one miner would receive it. The name match is exact and
    // case-sensitive.
    if (command == "pgasetstaticipparam" && listRowCount >= 2)
        return std::string(
            Tr("The same IP on different devices is not allowed！", "多个设备不能设置为相同的IP！"));
    // Unlike the static-address check, this name is matched without regard to case.
    if (EqualsIgnoringCase(command, "chgAlgorithm") && argument.empty())
        return std::string(
            Tr("Must have a argument【0 Dcr 1 Sia 2 Hsr】", "切换挖矿算法必须带参数【0 Dcr 1 Sia 2 Hsr】"));
    // Checked last, so an empty or otherwise refused command reports its own reason first. The
    // room shown is 4095 less the bare request's length.
    if (!FitsBuffer(MinerRequest(command, argument), kLongRequestBuffer))
        return TrFmt("The command and its argument are too long: at most %s characters together",
                     "命令和参数过长：合计最多%s个字符",
                     std::to_string(kLongRequestBuffer - 1 - BuildApiRequest("").size()));
    return {};
}

bool RunMinerCommand(const DeviceCommandContext &context, const std::string &address,
                     std::string_view command, std::string_view argument, int listRowCount)
{
    ILogSink &log = context.net.log;
    if (std::string refusal = MinerCommandRefusal(command, argument, listRowCount); !refusal.empty()) {
        // Refusals go to the prompter as a message box, not to the log, and nothing is connected.
        context.net.prompt.Show(refusal);
        return false;
    }
    StreamSocket socket;
    if (!OpenApi(context, address, kMinerCommandConnectMs, socket)) {
        Debug(log, true, Fmt("%s Stream_Connect() failure please check it\r\n", address));
        return false;
    }
    if (!SendAll(context, socket, MinerRequest(command, argument))) {
        Debug(log, true, Fmt("向设备%s发送请求失败，请检查\r\n", address));
        return false;
    }
    // Whatever the miner answers is written as it came, through PeerTextForLog. Only an empty
    // reply counts as failure; an error status in the reply still returns true.
    std::string reply = ApiReadSingle(context.net, socket.Get(), kMinerCommandReplyMs);
    if (reply.empty()) {
        Log(log, true, Fmt("设备%s执行命令失败，请检查\r\n", address));
        return false;
    }
    Log(log, true, PeerTextForLog(reply));
    Log(log, false, "\r\n");
    return true;
}

bool RestoreFactorySettings(const DeviceCommandContext &context, const std::string &address)
{
    ILogSink &log = context.net.log;
    ServiceConnection connection(context.net, address);
    // Uses the same shell-command code and fixed text as the Restore operation of
    // RunShellOperation, but reads no reply.
    if (!connection.Open(ServiceConnectTimeout(ServiceCode::RunShell, context.timeoutMs))) {
        Debug(log, true, Fmt("连接设备%s失败，请检查\r\n", address));
        return false;
    }
    // The fixed command is short enough for the packet, so the optional is dereferenced without a
    // check.
    if (!connection.Send(*BuildServiceTextPacket(ServiceCode::RunShell, kRestoreCommand))) {
        Log(log, true, Fmt("向设备%s发送请求失败，请检查\r\n", address));
        return false;
    }
    Log(log, false, Fmt("向设备%s发送恢复出厂设置成功，稍等后重新搜索\r\n", address));
    return true;
}
