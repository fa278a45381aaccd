/*
 * Builds the command port's JSON request, sends it in one call and reads the reply back through
 * Stream_Recv. ApiStatusExchange chains the steps: connect, set both time-outs, ApiSendRequest,
 * then ApiReadReply. ApiReadReply fills the caller's buffer in chunks under the per-read time-out
 * and an optional overall deadline, with NextReadTimeout working out each read's time-out. Results
 * carry the errno of the failing step and whether the deadline cut the reply.
 */
#include "net/ApiClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The time-out for the next read: the per-read value, shortened to what is left of the
// deadline. Returns 0 when the deadline has passed.
int NextReadTimeout(const ApiReadLimits &limits, Clock::time_point end)
{
    if (limits.deadline.count() <= 0)
        return limits.perReadTimeoutMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // duration_cast truncates, so less than one millisecond left counts as the deadline having
    // passed.
    if (left <= 0)
        return 0;
    // Example: a per-read time-out of 2000 ms with 1200 ms of the deadline left gives 1200; with
    // 5000 ms left it gives 2000.
    return static_cast<int>(std::min<long long>(left, limits.perReadTimeoutMs));
}

void LogDeadlineCut(const NetContext &context, const char *address, size_t received,
                    const ApiReadLimits &limits)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s: reply cut after %lld ms with %zu bytes\r\n", address ? address : "",
                  static_cast<long long>(limits.deadline.count()), received);
    context.log.AppendDebugLine(line, false);
}

} // namespace

int ApiPortFromSetting(int listenPort)
{
    // Zero and negative settings both select 4029.
    return listenPort < 1 ? kDefaultApiPort : listenPort;
}

std::string BuildApiRequest(std::string_view command, std::string_view parameter)
{
    std::string text = "{\"parameter\": \"";
    text.append(parameter);
    text += "\", \"command\": \"";
    text.append(command);
    text += "\"}";
    return text;
}

std::string_view ApiReplyText(const char *data, size_t length)
{
    const void *nul = std::memchr(data, '\0', length);
    return {data, nul ? static_cast<size_t>(static_cast<const char *>(nul) - data) : length};
}

bool ApiSendRequest(const NetContext &context, int socket, std::string_view request)
{
    ssize_t sent = Stream_Send(context, socket, request.data(), request.size());
    if (sent >= 0 && static_cast<size_t>(sent) != request.size())
        errno = EMSGSIZE; // a short send carries no error of its own
    return sent >= 0 && static_cast<size_t>(sent) == request.size();
}

ApiReadResult ApiReadReply(const NetContext &context, int socket, ApiReplyBuffer &buffer,
                           const ApiReadLimits &limits, const char *address)
{
    ApiReadResult result;
    Clock::time_point end = Clock::now() + limits.deadline;
    // Capacity is min(1048576, 16384 x 63 = 1032192), so at most 1032192 bytes are read.
    size_t capacity = std::min(buffer.Capacity(), kApiReadChunk * kApiMaxReads);
    while (result.reads < kApiMaxReads && result.received < capacity) {
        int timeoutMs = NextReadTimeout(limits, end);
        if (timeoutMs == 0) {
            result.cutByDeadline = true;
            break;
        }
        size_t room = std::min(kApiReadChunk, capacity - result.received);
        ssize_t got = Stream_Recv(context, timeoutMs, socket, buffer.Data() + result.received, room);
        if (got < 0) {
            result.systemError = errno;
            bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
            // A time-out counts as a deadline cut only when the deadline had shortened this read;
            // a full per-read time-out just means a silent peer.
            result.cutByDeadline = timedOut && timeoutMs < limits.perReadTimeoutMs;
            break;
        }
        // A read of zero means the peer closed the connection, so the reply is complete.
        if (got == 0)
            break;
        ++result.reads;
        result.received += static_cast<size_t>(got);
    }
    // Set even after an error or a cut, so whatever arrived stays readable through Text().
    buffer.SetLength(result.received);
    if (result.cutByDeadline)
        LogDeadlineCut(context, address, result.received, limits);
    return result;
}

std::string ApiReadSingle(const NetContext &context, int socket, int timeoutMs, int *systemError)
{
    char bytes[kApiSingleReadSize];
    ssize_t got = Stream_Recv(context, timeoutMs, socket, bytes, sizeof bytes);
    if (systemError)
        *systemError = got < 0 ? errno : 0;
    if (got <= 0)
        return {};
    return std::string(ApiReplyText(bytes, static_cast<size_t>(got)));
}

ApiExchangeResult ApiStatusExchange(const NetContext &context, const char *address, int port,
                                    ConnectTimeout connectTimeout, std::string_view command,
                                    std::string_view parameter, ApiReplyBuffer &buffer,
                                    const ApiReadLimits &limits)
{
    ApiExchangeResult result;
    // Reset first so that a failed exchange leaves Text() empty rather than showing a previous
    // reply.
    buffer.SetLength(0);
    StreamSocket socket;
    // status starts as ConnectFailed, so this return only needs to store the errno.
    if (Stream_Connect(context, socket.Out(), address, port, connectTimeout) < 0) {
        result.systemError = errno;
        return result;
    }
    Stream_SetSendTimeout(context, socket.Get(), kApiTimeoutMs);
    Stream_SetRecvTimeout(context, socket.Get(), kApiTimeoutMs);
    if (!ApiSendRequest(context, socket.Get(), BuildApiRequest(command, parameter))) {
        result.status = ApiExchangeStatus::SendFailed;
        result.systemError = errno;
        return result;
    }
    ApiReadResult read = ApiReadReply(context, socket.Get(), buffer, limits, address);
    result.cutByDeadline = read.cutByDeadline;
    result.systemError = read.systemError;
    // Any bytes at all make the exchange Ok, even a reply cut by the deadline or ended by a read
    // error; callers check cutByDeadline and systemError for those cases.
    result.status = read.received == 0 ? ApiExchangeStatus::NothingReceived : ApiExchangeStatus::Ok;
    return result;
}
