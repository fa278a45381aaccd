/*
 * Runs request/reply exchanges with a miner's management service. A ServiceConnection owns one
 * StreamSocket and routes every connect, send and read through the Stream_ calls with the shared
 * NetContext. ServiceExchange fixes the order connect, send, optional reply read. It records the
 * first failing step with its errno and lets the connection close as it leaves scope.
 * RunDeviceCommandExchange and ReadDeviceIdentity wrap it for codes 4 and 9, taking their
 * time-outs from the per-code helpers.
 */
#include "net/ServiceExchange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

void LogDebug(const NetContext &context, const char *format, const std::string &address)
{
    char line[512];
    // snprintf cuts lines longer than the 512-byte buffer instead of writing past it.
    std::snprintf(line, sizeof line, format, address.c_str());
    context.log.AppendDebugLine(line, true);
}

int MillisecondsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Clamped at 0 once the deadline has passed, which ends the reply loop in ReceiveReply.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ConnectTimeout ServiceConnectTimeout(ServiceCode code, int timeoutSettingMs)
{
    // timeoutSettingMs is ignored for these two codes, which is why RunDeviceCommandExchange can
    // pass 0.
    if (code == ServiceCode::RunShell || code == ServiceCode::SendLog)
        return ConnectTimeout::FromMilliseconds(kShellConnectMs);
    return ConnectTimeout::FromMilliseconds(timeoutSettingMs);
}

int ServiceReceiveTimeoutMs(ServiceCode code)
{
    switch (code) {
    case ServiceCode::RunShell:
    case ServiceCode::FlashLed:
    case ServiceCode::SendLog:
        return 3000;
    case ServiceCode::WritePools:
    case ServiceCode::ReadIdentity:
        return 1000;
    case ServiceCode::FirmwareUpdate:
    case ServiceCode::RestartMiner:
    case ServiceCode::RebootDevice:
        return 0;
    }
    return 0;
}

ServiceConnection::ServiceConnection(const NetContext &context, std::string address)
    : m_context(context), m_address(std::move(address))
{
}

bool ServiceConnection::Open(ConnectTimeout timeout)
{
    // Closing first lets Open be called again on the same object without keeping the earlier
    // descriptor.
    m_socket.Close();
    return Stream_Connect(m_context, m_socket.Out(), m_address.c_str(), m_context.servicePort, timeout) >= 0;
}

bool ServiceConnection::Send(const ServicePacket &packet)
{
    ssize_t sent = Stream_Send(m_context, m_socket.Get(), packet.Data(), packet.Size());
    // A short send leaves errno untouched, so EMSGSIZE gives ServiceExchange an error to record
    // for it.
    if (sent >= 0 && static_cast<size_t>(sent) != packet.Size())
        errno = EMSGSIZE;
    return sent >= 0 && static_cast<size_t>(sent) == packet.Size();
}

long ServiceConnection::ReceiveReply(int timeoutMs, ServiceReply &reply)
{
    reply = ServiceReply();
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    // At least 1 ms, so a time-out of 0 still makes one read instead of none.
    int wait = std::max(timeoutMs, 1);
    while (got < kServiceReplySize && wait > 0) {
        ssize_t n =
            Stream_Recv(m_context, wait, m_socket.Get(), reply.bytes.data() + got, kServiceReplySize - got);
        // A failure after some bytes have arrived is not reported as an error: the partial count
        // is returned and Complete() stays false.
        if (n < 0 && got == 0)
            return -1;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        // Each further read gets only what remains of the whole time-out. With 1000 ms and a first
        // segment after 300 ms, the next read waits about 700 ms.
        wait = MillisecondsLeft(end);
    }
    reply.received = got;
    return static_cast<long>(got);
}

bool ServiceConnection::ReceiveFile(uint32_t length, int timeoutMs,
                                    const std::function<bool(const uint8_t *, size_t)> &write)
{
    uint8_t chunk[kFileChunkSize];
    uint32_t done = 0;
    while (done < length) {
        size_t want = std::min<size_t>(sizeof chunk, length - done);
        // Each read gets the full timeoutMs, so the whole file may take longer than timeoutMs.
        ssize_t n = Stream_Recv(m_context, timeoutMs, m_socket.Get(), chunk, want);
        if (n <= 0)
            return false;
        if (!write(chunk, static_cast<size_t>(n)))
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

ServiceExchangeResult ServiceExchange(const NetContext &context, const std::string &address,
                                      const ServicePacket &packet, ConnectTimeout connectTimeout,
                                      int receiveTimeoutMs)
{
    ServiceExchangeResult result;
    ServiceConnection connection(context, address);
    if (!connection.Open(connectTimeout)) {
        result.failure = ServiceFailure::ConnectFailed;
        // errno is copied right after the failing step, before any later call can change it.
        result.systemError = errno;
        return result;
    }
    if (!connection.Send(packet)) {
        result.failure = ServiceFailure::SendFailed;
        result.systemError = errno;
        return result;
    }
    // With receiveTimeoutMs at 0 no read happens and the reply keeps received at 0. A short reply
    // is not a failure here; only Replied() tells it apart.
    if (receiveTimeoutMs > 0 && connection.ReceiveReply(receiveTimeoutMs, result.reply) < 0) {
        result.failure = ServiceFailure::ReceiveFailed;
        result.systemError = errno;
    }
    return result;
}

ServiceExchangeResult RunDeviceCommandExchange(const NetContext &context, const std::string &address,
                                               const std::string &command)
{
    ServiceExchangeResult result;
    if (command.empty()) {
        // This line goes to the operation log, not the debug pane.
        context.log.AppendLogLine("No cmd setting up!\r\n", false);
        result.failure = ServiceFailure::BadRequest;
        return result;
    }
    std::optional<ServicePacket> packet = BuildServiceTextPacket(ServiceCode::RunShell, command);
    if (!packet) {
        LogDebug(context, "%s: command longer than 1023 bytes refused\r\n", address);
        result.failure = ServiceFailure::BadRequest;
        return result;
    }
    result = ServiceExchange(context, address, *packet, ServiceConnectTimeout(ServiceCode::RunShell, 0),
                             ServiceReceiveTimeoutMs(ServiceCode::RunShell));
    switch (result.failure) {
    case ServiceFailure::ConnectFailed:
        LogDebug(context, "%s connection failed\xEF\xBC\x8Cplease check it\r\n", address);
        break;
    case ServiceFailure::SendFailed:
        LogDebug(context, "%s: function Stream_Send() failure\n", address);
        break;
    case ServiceFailure::ReceiveFailed:
        LogDebug(context, "%s: function Stream_Recv() failure\r\n", address);
        break;
    case ServiceFailure::BadRequest:
    // ServiceExchange never sets BadRequest, and a successful exchange needs no line.
    case ServiceFailure::None:
        break;
    }
    return result;
}

std::string RunDeviceCommand(const NetContext &context, const std::string &address,
                             const std::string &command)
{
    ServiceExchangeResult result = RunDeviceCommandExchange(context, address, command);
    // Any read that did not fail is judged by the status of the cleared buffer.
    if (result.failure != ServiceFailure::None || !result.reply.IsSuccess())
        return {};
    return result.reply.BodyText();
}

ServiceExchangeResult ReadDeviceIdentity(const NetContext &context, const std::string &address,
                                         int timeoutSettingMs)
{
    // ReadIdentity is one of the head-only codes, so BuildServicePlainPacket always returns a
    // packet here and the dereference holds.
    std::optional<ServicePacket> packet = BuildServicePlainPacket(ServiceCode::ReadIdentity);
    return ServiceExchange(context, address, *packet,
                           ServiceConnectTimeout(ServiceCode::ReadIdentity, timeoutSettingMs),
                           ServiceReceiveTimeoutMs(ServiceCode::ReadIdentity));
}
