/*
 * Builds the JSON pool text for one miner and writes it over the service connection. BuildPoolText
 * emits kPoolSlotCount pool objects, with kEmptyPool for disabled or missing slots, appends a
 * per-miner worker suffix chosen by SuffixModeOf and WorkerSuffix, and escapes every field through
 * JsonEscapeText. SendPools logs that text and checks it with PoolTextRefusal, then opens a
 * connection, sends one packet and reads one reply. PoolOperation calls SendPools once per miner
 * with its stored slots.
 */
#include "operations/PoolConfig.h"

#include <cstdio>

#include "core/UiLanguage.h"
#include "net/ServiceExchange.h"
#include "operations/DeviceText.h"

namespace {

using devicetext::Debug;
using devicetext::Fmt;

// Written for a slot that is disabled or missing from the vector, so the number of pool objects a
// miner receives never changes.
constexpr const char *kEmptyPool = "{\"url\":\"\",\"user\":\"\",\"pass\":\"\"}";

} // namespace

WorkerSuffixMode SuffixModeOf(int type)
{
    if (type == 0)
        return WorkerSuffixMode::Ip;
    if (type == 1)
        return WorkerSuffixMode::Mac;
    return WorkerSuffixMode::None;
}

std::string WorkerSuffix(WorkerSuffixMode mode, std::string_view address, std::string_view mac)
{
    switch (mode) {
    case WorkerSuffixMode::Ip: {
        unsigned octets[4] = {0, 0, 0, 0};
        const std::string text(address);
        // Octets that sscanf cannot read keep their zero, so "10.0.5" gives ".10x0x5x0" and a host
        // name gives ".0x0x0x0".
        std::sscanf(text.c_str(), "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]);
        char out[64];
        std::snprintf(out, sizeof out, ".%ux%ux%ux%u", octets[0], octets[1], octets[2], octets[3]);
        return out;
    }
    case WorkerSuffixMode::Mac:
        return "." + std::string(mac);
    case WorkerSuffixMode::None:
        break;
    }
    return {};
}

std::string JsonEscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The switch tests the signed char, but the control-byte test needs the unsigned value;
        // bytes at 0x80 and above, such as UTF-8 text, then pass through unchanged instead of
        // being escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string BuildPoolText(const std::vector<PoolSlot> &slots, std::string_view address, std::string_view mac)
{
    std::string text = "{\"pools\":[";
    for (int n = 0; n < kPoolSlotCount; ++n) {
        if (n > 0)
            text += ',';
        // A slot counts as enabled only when check is nonzero; indexes past the vector's end count
        // as disabled.
        if (static_cast<size_t>(n) >= slots.size() || slots[static_cast<size_t>(n)].check == 0) {
            text += kEmptyPool;
            continue;
        }
        const PoolSlot &slot = slots[static_cast<size_t>(n)];
        text += "{\"url\":\"";
        text += JsonEscapeText(slot.url);
        text += "\",\"user\":\"";
        // The suffix is joined to the worker name before escaping, so a MAC cell holding a quote
        // is escaped too.
        text += JsonEscapeText(slot.worker + WorkerSuffix(SuffixModeOf(slot.type), address, mac));
        text += "\",\"pass\":\"";
        text += JsonEscapeText(slot.password);
        text += "\"}";
    }
    text += "]}";
    return text;
}

std::string PoolTextRefusal(const std::string &poolText, std::string_view address)
{
    // Text longer than kServiceMaxText is refused whole rather than shortened.
    if (poolText.size() <= kServiceMaxText)
        return {};
    return devicetext::TrFmt(
        "The pool text for %s is too long (%s bytes, at most 1023); nothing was sent\r\n",
        "设备%s的矿池文本过长（%s字节，最多1023）；未发送\r\n", address, std::to_string(poolText.size()));
}

bool SendPools(const DeviceCommandContext &context, const std::vector<PoolSlot> &slots,
               const std::string &address, const std::string &mac)
{
    ILogSink &log = context.net.log;
    const std::string poolText = BuildPoolText(slots, address, mac);
    // The full text reaches the debug pane before the size check, so a refused text can still be
    // inspected.
    Debug(log, false, poolText);
    Debug(log, false, "\r\n");
    if (std::string refusal = PoolTextRefusal(poolText, address); !refusal.empty()) {
        Debug(log, true, refusal);
        return false;
    }
    const std::optional<ServicePacket> packet = BuildServiceTextPacket(ServiceCode::WritePools, poolText);
    if (!packet)
        return false;
    ServiceConnection connection(context.net, address);
    if (!connection.Open(ConnectTimeout::FromMilliseconds(context.timeoutMs))) {
        Debug(log, true, Fmt("%s connection failed please check it\r\n", address));
        return false;
    }
    if (!connection.Send(*packet)) {
        Debug(log, true, Fmt("Failed to send request to %s,please check it\r\n", address));
        return false;
    }
    ServiceReply reply;
    // The receive result is not checked; reply.Complete() decides, so a reply cut off within
    // kPoolReplyMs counts as a failure.
    connection.ReceiveReply(kPoolReplyMs, reply);
    if (!reply.Complete()) {
        Debug(log, true, Fmt("%s:failed to set pool up,please check it\r\n", address));
        return false;
    }
    if (reply.IsSuccess()) {
        Debug(log, false, Fmt("设置设备%s矿池成功\r\n", address));
        return true;
    }
    Debug(log, true, Fmt("设置设备%s矿池失败\r\n", address));
    return false;
}

PoolOperation::PoolOperation(DeviceCommandContext context, std::vector<PoolSlot> slots, StatusFn status)
    : m_context(std::move(context)), m_slots(std::move(slots)), m_status(std::move(status))
{
}

void PoolOperation::BeforeMiner(const MinerTarget &target)
{
    if (m_status)
        m_status(devicetext::TrFmt("%s:start to set up\r\n", "对设备%s配置矿池\r\n", target.Address()));
}

bool PoolOperation::RunMiner(const MinerTarget &target, const RunControl &)
{
    // The MAC comes from the target's MacAddr cell as shown and is used only by slots whose type
    // asks for the Mac suffix.
    return SendPools(m_context, m_slots, target.Address(), target.Cell(Col::MacAddr));
}

std::string PoolOperation::Summary(int success, int failure)
{
    if (IsEnglish())
        return "Success number:" + std::to_string(success) + "，Failure number:" + std::to_string(failure) +
               "\r\n";
    return "矿池配置成功" + std::to_string(success) + "个，失败" + std::to_string(failure) + "个\r\n";
}
