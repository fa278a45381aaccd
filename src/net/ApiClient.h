#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/Stream.h"

// The mining program's JSON command port: request text, reply reading and the exchange
// the status query runs. Every function is free of shared state and may run on any thread.

constexpr int kDefaultApiPort = 4029;
constexpr int kApiTimeoutMs = 2000;             // send and per-read receive time-out
constexpr size_t kApiReplyBufferSize = 1048576; // one status query's reply buffer
constexpr size_t kApiReadChunk = 16384;
constexpr int kApiMaxReads = 63; // 63 x 16384 bytes at most per reply
constexpr size_t kApiSingleReadSize = 4096;

// LISTENPORT as stored; below 1 means the default port.
int ApiPortFromSetting(int listenPort);

// {"parameter": "P", "command": "C"}: parameters go in as they stand, without escaping,
// and the text is sent without terminator or line end.
std::string BuildApiRequest(std::string_view command, std::string_view parameter = {});

// The reply text: the bytes up to the first NUL, or all of them when none arrived.
std::string_view ApiReplyText(const char *data, size_t length);

// One status query's reply buffer, reused for both of its replies. Only the first
// Length() bytes are ever read, so the megabyte is left uninitialised: a scan allocates
// one per miner, and clearing each would cost far more than the replies that fill it.
class ApiReplyBuffer {
public:
    ApiReplyBuffer() : m_bytes(std::make_unique_for_overwrite<char[]>(kApiReplyBufferSize)) {}
    char *Data() { return m_bytes.get(); }
    size_t Capacity() const { return kApiReplyBufferSize; }
    std::string_view Text() const { return ApiReplyText(m_bytes.get(), m_length); }
    size_t Length() const { return m_length; }
    void SetLength(size_t length) { m_length = length; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_length = 0;
};

// Limits of one reply read. The deadline bounds the whole read so that a peer trickling
// single bytes cannot hold a scan worker for 63 read time-outs; zero means no deadline.
struct ApiReadLimits {
    int perReadTimeoutMs = kApiTimeoutMs;
    std::chrono::milliseconds deadline{0};
};

struct ApiReadResult {
    size_t received = 0; // bytes appended to the buffer
    int reads = 0;       // reads that returned data
    int systemError = 0; // errno of the read that ended the loop, 0 on a clean close
    bool cutByDeadline = false;
};

// Sends the whole request in one call; false (errno kept) when fewer bytes went out.
bool ApiSendRequest(const NetContext &context, int socket, std::string_view request);

// The multi-read loop: reads of at most 16384 bytes appended to the buffer, at most 63,
// ending at the first read that returns 0 or fails. `address` only names the peer in the
// debug line written when the deadline cuts the reply.
ApiReadResult ApiReadReply(const NetContext &context, int socket, ApiReplyBuffer &buffer,
                           const ApiReadLimits &limits, const char *address);

// One read of at most 4096 bytes; the reply text up to its first NUL. Empty on error.
std::string ApiReadSingle(const NetContext &context, int socket, int timeoutMs, int *systemError = nullptr);

enum class ApiExchangeStatus { Ok, ConnectFailed, SendFailed, NothingReceived };

struct ApiExchangeResult {
    ApiExchangeStatus status = ApiExchangeStatus::ConnectFailed;
    int systemError = 0; // errno of the failing step
    bool cutByDeadline = false;
    bool Ok() const { return status == ApiExchangeStatus::Ok; }
};

// The status form of an exchange: connect within `connectTimeout`, set both time-outs to
// 2000 ms, send the request once, read with the multi-read loop, close. On Ok the reply
// text is buffer.Text(). `port` is the API port (already resolved from the setting).
ApiExchangeResult ApiStatusExchange(const NetContext &context, const char *address, int port,
                                    ConnectTimeout connectTimeout, std::string_view command,
                                    std::string_view parameter, ApiReplyBuffer &buffer,
                                    const ApiReadLimits &limits = {});
