#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/ServicePacket.h"
#include "net/ServiceReply.h"
#include "net/Stream.h"

// Request/reply exchanges with the device management service on TCP 4350. Every exchange
// opens its own connection and closes it; any thread may run one.

constexpr int kShellConnectMs = 2000; // shell commands and the log download
constexpr int kFileChunkSize = 1024;  // the log file arrives in reads of at most this

// The connect time-out of a request: 2 s for shell commands and the log, else TIMEOUT.
ConnectTimeout ServiceConnectTimeout(ServiceCode code, int timeoutSettingMs);
// The receive time-out of a request's reply; 0 when no reply is read (restart, reboot)
// or when the caller sets its own (firmware update).
int ServiceReceiveTimeoutMs(ServiceCode code);

// One connection to a miner's service port, closed when the object goes away.
class ServiceConnection {
public:
    ServiceConnection(const NetContext &context, std::string address);

    // Stream_Connect to the service port (the context's, 0 = 4350); false (errno kept) when no connection was
    // made.
    bool Open(ConnectTimeout timeout);
    // Sends the 1044 bytes once with the 2000 ms send time-out; true only when all went out.
    bool Send(const ServicePacket &packet);
    // Reads the 1072-byte reply into a cleared buffer. A reply may arrive in several
    // segments, so reads go on until 1072 bytes, the peer's close, an error or the
    // time-out, which bounds the whole reply; nothing past 1072 bytes is taken, as file
    // bytes may follow. Returns the bytes received, or -1 (errno kept) when the first read failed.
    long ReceiveReply(int timeoutMs, ServiceReply &reply);
    // Reads exactly `length` file bytes in reads of at most 1024, each with `timeoutMs`,
    // handing each piece to `write`. False when the peer closes early, a read fails or
    // `write` refuses.
    bool ReceiveFile(uint32_t length, int timeoutMs,
                     const std::function<bool(const uint8_t *, size_t)> &write);

    int Socket() const { return m_socket.Get(); }
    const std::string &Address() const { return m_address; }
    void Close() { m_socket.Close(); }

private:
    const NetContext &m_context;
    std::string m_address;
    StreamSocket m_socket;
};

enum class ServiceFailure { None, BadRequest, ConnectFailed, SendFailed, ReceiveFailed };

struct ServiceExchangeResult {
    ServiceFailure failure = ServiceFailure::None;
    int systemError = 0;
    ServiceReply reply;
    // A whole 1072-byte reply arrived.
    bool Replied() const { return failure == ServiceFailure::None && reply.Complete(); }
};

// The pattern every caller follows: connect, send once, read the reply when
// `receiveTimeoutMs` is above 0, close.
ServiceExchangeResult ServiceExchange(const NetContext &context, const std::string &address,
                                      const ServicePacket &packet, ConnectTimeout connectTimeout,
                                      int receiveTimeoutMs);

// The code-4 exchange of a shell command with its log lines: an empty command is
// "No cmd setting up!" in the operation log, one longer than 1023 bytes is refused
// (BadRequest); connect, send and receive failures are logged with the address. The
// caller judges the reply's status.
ServiceExchangeResult RunDeviceCommandExchange(const NetContext &context, const std::string &address,
                                               const std::string &command);

// Runs one shell command (code 4) and returns its output text, or an empty text on any
// failure or a status other than "200".
std::string RunDeviceCommand(const NetContext &context, const std::string &address,
                             const std::string &command);

// The identity request (code 9) with the TIMEOUT connect time-out and a 1000 ms reply
// time-out; read the body with ParseDeviceIdentity when Replied().
ServiceExchangeResult ReadDeviceIdentity(const NetContext &context, const std::string &address,
                                         int timeoutSettingMs);
