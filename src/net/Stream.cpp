#include "net/Stream.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The failure tail every connect failure shares: the short pause keeps a burst of failing
// workers from flooding the debug pane faster than it can be read.
int FailConnect(const NetContext &context, int error, const char *what, const char *address)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = std::string(what) + " (" + SystemErrorName(error) + ")";
    char line[512];
    std::snprintf(line, sizeof line, "last error %d %s for %s!!\r\n", error, text.c_str(),
                  address ? address : "");
    context.log.AppendDebugLine(line, false);
    errno = error; // callers report the failing step's error after we return
    return -1;
}

bool SetBlocking(int socket, bool blocking)
{
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0;
}

// poll() rather than select(): a scan runs hundreds of sockets at once and descriptor
// numbers above FD_SETSIZE must not corrupt the stack.
int WaitWritable(int socket, ConnectTimeout timeout)
{
    long ms = timeout.TotalMilliseconds();
    pollfd entry{socket, POLLOUT, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        int result = poll(&entry, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

int PendingError(int socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

bool SetTimeoutOption(int socket, int option, int timeoutMs)
{
    if (socket < 0)
        return false;
    // A zero time-out would mean "wait forever" to the socket layer.
    if (timeoutMs < 1)
        timeoutMs = 1;
    timeval value{};
    value.tv_sec = timeoutMs / 1000;
    value.tv_usec = (timeoutMs % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

} // namespace

ConnectTimeout ConnectTimeout::FromMilliseconds(int milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    return {milliseconds / 1000, (milliseconds % 1000) * 1000L};
}

long ConnectTimeout::TotalMilliseconds() const
{
    // Rounded up: the readiness wait counts in milliseconds, and a wait of 500 us must
    // not become no wait at all.
    long ms = seconds * 1000 + (microseconds + 999) / 1000;
    return ms < 0 ? 0 : ms;
}

int Stream_Connect(const NetContext &context, int &socketOut, const char *address, int port,
                   ConnectTimeout timeout)
{
    socketOut = -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port == 0 ? kServicePort : port));
    // Malformed text must not turn into 255.255.255.255 the way the classic converter does.
    if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return FailConnect(context, EINVAL, "bad address", address);

    if (context.stop.stop_requested()) {
        errno = ECANCELED;
        return -1;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return FailConnect(context, errno, "new socket failed", address);
    if (!SetBlocking(sock, false)) {
        int error = errno;
        close(sock);
        return FailConnect(context, error, "ioctlsocket failed", address);
    }
    int bufferSize = kConnectRecvBufferSize;
    (void)setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);

    if (connect(sock, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        int error = errno;
        if (error != EINPROGRESS) {
            close(sock);
            return FailConnect(context, error, "select timeout", address);
        }
        int ready = 0;
        {
            // Shutting the socket down wakes the readiness wait when the job is stopped.
            std::stop_callback wake(context.stop, [sock] { shutdown(sock, SHUT_RDWR); });
            ready = context.stop.stop_requested() ? -1 : WaitWritable(sock, timeout);
        }
        if (context.stop.stop_requested()) {
            close(sock);
            errno = ECANCELED;
            return -1;
        }
        error = ready > 0 ? PendingError(sock) : (ready == 0 ? ETIMEDOUT : errno);
        if (error != 0) {
            close(sock);
            return FailConnect(context, error, "select timeout", address);
        }
    }
    if (!SetBlocking(sock, true)) {
        int error = errno;
        close(sock);
        return FailConnect(context, error, "ioctlsocket failed", address);
    }
    socketOut = sock;
    return 0;
}

ssize_t Stream_Send(const NetContext &context, int socket, const void *buffer, size_t length)
{
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    Stream_SetSendTimeout(context, socket, kSendTimeoutMs);
    return send(socket, buffer, length, MSG_NOSIGNAL);
}

ssize_t Stream_Recv(const NetContext &context, int timeoutMs, int socket, void *buffer, size_t capacity)
{
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    if (context.stop.stop_requested()) {
        errno = ECANCELED;
        return -1;
    }
    Stream_SetRecvTimeout(context, socket, timeoutMs);
    // A stop shuts the socket down from the stopping thread, and the blocked read returns
    // at once instead of after its time-out. The callback has run or is unregistered
    // before this returns, so it never touches a descriptor the caller has closed.
    std::stop_callback wake(context.stop, [socket] { shutdown(socket, SHUT_RDWR); });
    return recv(socket, buffer, capacity, 0);
}

bool Stream_SetSendTimeout(const NetContext &context, int socket, int timeoutMs)
{
    if (SetTimeoutOption(socket, SO_SNDTIMEO, timeoutMs))
        return true;
    // From a job the box wakes with the job's stop, so a stopped scan never waits on it.
    context.prompt.Ask("setsockopt error", "FarmPilot", IPrompt::Buttons::Ok, context.stop);
    return false;
}

bool Stream_SetRecvTimeout(const NetContext &context, int socket, int timeoutMs)
{
    if (SetTimeoutOption(socket, SO_RCVTIMEO, timeoutMs))
        return true;
    // From a job the box wakes with the job's stop, so a stopped scan never waits on it.
    context.prompt.Ask("setsockopt error", "FarmPilot", IPrompt::Buttons::Ok, context.stop);
    return false;
}

void Stream_Close(int &socket)
{
    if (socket >= 0)
        close(socket);
    socket = -1;
}

StreamSocket &StreamSocket::operator=(StreamSocket &&other) noexcept
{
    if (this != &other) {
        Stream_Close(m_socket);
        m_socket = other.Release();
    }
    return *this;
}

int StreamSocket::Release()
{
    int socket = m_socket;
    m_socket = -1;
    return socket;
}

std::string SystemErrorName(int error)
{
    if (const char *name = strerrorname_np(error))
        return name;
    return std::to_string(error);
}
