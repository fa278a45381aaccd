#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "net/NetContext.h"

// The TCP primitives every exchange with a miner uses. Each call works on a socket the
// caller owns and closes; nothing here keeps state, so any thread may call them.

constexpr int kServicePort = 4350;   // selected by a port argument of 0
constexpr int kSendTimeoutMs = 2000; // every request is sent with this time-out
constexpr int kConnectRecvBufferSize = 16384;

// A connect time-out in the (seconds, microseconds) form of the readiness wait.
struct ConnectTimeout {
    long seconds = 0;
    long microseconds = 0;

    // TIMEOUT-style milliseconds: 1500 becomes 1 s and 500000 us. Negative counts as 0.
    static ConnectTimeout FromMilliseconds(int milliseconds);
    long TotalMilliseconds() const; // rounded up to whole milliseconds
};

// Connects to the dotted-decimal IPv4 address (no name lookup) within the time-out.
// `socketOut` is -1 first; on success it holds a connected socket in blocking mode and
// the result is 0 or more; on failure the result is -1, the socket stays -1 and one line
// "last error %d %s for %s!!\r\n" goes to the debug log. Blocks at most the time-out
// plus a 10 ms pause on failure. Once the context's stop is requested it fails at once
// (errno ECANCELED) without a debug line.
int Stream_Connect(const NetContext &context, int &socketOut, const char *address, int port,
                   ConnectTimeout timeout);

// Sends the buffer once with a 2000 ms send time-out; returns what the one send returned
// (bytes accepted, or -1 with errno set). Never raises SIGPIPE.
ssize_t Stream_Send(const NetContext &context, int socket, const void *buffer, size_t length);

// Receives once, at most `capacity` bytes, with the given receive time-out. Returns the
// bytes read, 0 when the peer closed, -1 on error or time-out (errno set). Adds no
// terminator. A stop of the context's job ends the wait: the socket is shut down, so the
// read returns 0; after the stop no read is made (-1, errno ECANCELED).
ssize_t Stream_Recv(const NetContext &context, int timeoutMs, int socket, void *buffer, size_t capacity);

// Time-out setters for callers that send or receive on their own. A failure asks the
// prompter "setsockopt error" and returns false; the socket stays usable.
bool Stream_SetSendTimeout(const NetContext &context, int socket, int timeoutMs);
bool Stream_SetRecvTimeout(const NetContext &context, int socket, int timeoutMs);

// Closes the socket if open and sets it to -1.
void Stream_Close(int &socket);

// Owns one socket for the length of an exchange; closes it on every return path.
class StreamSocket {
public:
    StreamSocket() = default;
    explicit StreamSocket(int socket) : m_socket(socket) {}
    ~StreamSocket() { Stream_Close(m_socket); }
    StreamSocket(const StreamSocket &) = delete;
    StreamSocket &operator=(const StreamSocket &) = delete;
    StreamSocket(StreamSocket &&other) noexcept : m_socket(other.Release()) {}
    StreamSocket &operator=(StreamSocket &&other) noexcept;

    int Get() const { return m_socket; }
    int &Out() { return m_socket; } // for Stream_Connect's out parameter
    bool IsOpen() const { return m_socket >= 0; }
    int Release();
    void Close() { Stream_Close(m_socket); }

private:
    int m_socket = -1;
};

// The symbolic name of a system error number ("ECONNREFUSED"), or the number as text.
std::string SystemErrorName(int error);
