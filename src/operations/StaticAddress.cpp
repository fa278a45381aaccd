/*
 * Proposes, formats and sends a miner's static IPv4 settings. Values are held as host-order
 * integers through ParseIpv4 and FormatIpv4. ProposeStaticAddress fills defaults from a row's
 * address cell, and SetStaticAddress sends the setnetwork.sh line built by StaticAddressCommand as
 * one shell request.
 */
#include "operations/StaticAddress.h"

#include <arpa/inet.h>

#include "net/ServiceExchange.h"
#include "operations/DeviceText.h"

namespace {

using devicetext::Log;
using devicetext::TrFmt;

constexpr uint32_t kProposedMask = 0xFFFF0000u; // 255.255.0.0
constexpr uint32_t kProposedDns = 0x72727272u;  // 114.114.114.114

} // namespace

std::string FormatIpv4(uint32_t value)
{
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

bool ParseIpv4(const std::string &text, uint32_t &value)
{
    if (!IsDottedIpv4(text))
        return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    // inet_pton yields network byte order; ntohl turns it into the host-order value that
    // FormatIpv4 and the dialog expect.
    value = ntohl(parsed.s_addr);
    return true;
}

StaticAddressValues ProposeStaticAddress(const std::string &ipAddrCell)
{
    StaticAddressValues values;
    values.mask = kProposedMask;
    values.dns = kProposedDns;
    // A failed parse leaves address at 0; the gateway below also stays 0 when the cell holds no
    // dot.
    ParseIpv4(ipAddrCell, values.address);
    size_t dot = ipAddrCell.rfind('.');
    if (dot != std::string::npos)
        ParseIpv4(ipAddrCell.substr(0, dot + 1) + "1", values.gateway);
    return values;
}

std::string StaticAddressCommand(const StaticAddressValues &values)
{
    return "/usr/local/sbin/setnetwork.sh " + FormatIpv4(values.address) + " " + FormatIpv4(values.mask) +
           " " + FormatIpv4(values.gateway) + " " + FormatIpv4(values.dns);
}

bool SetStaticAddress(const DeviceCommandContext &context, const std::string &currentAddress,
                      const StaticAddressValues &values)
{
    ILogSink &log = context.net.log;
    ServiceConnection connection(context.net, currentAddress);
    if (!connection.Open(ServiceConnectTimeout(ServiceCode::RunShell, context.timeoutMs))) {
        Log(log, false,
            TrFmt("%s connection failed, please check it\r\n", "%s 网络连接失败，请检查\r\n",
                  currentAddress));
        return false;
    }
    bool sent = connection.Send(*BuildServiceTextPacket(ServiceCode::RunShell, StaticAddressCommand(values)));
    if (sent)
        Log(log, false,
            TrFmt("%s set static ip success, rescan later\n", "%s 设置静态IP成功，请稍后重启搜索\n",
                  currentAddress));
    else
        Log(log, false, TrFmt("%s set static ip failure\n", "%s 设置静态IP失败\n", currentAddress));
    return sent;
}
