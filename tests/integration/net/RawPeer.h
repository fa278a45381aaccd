#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// A loopback TCP peer that answers byte for byte as a test scripts it. Each accepted
// connection is handed to the handler on the peer's own thread and closed afterwards;
// the destructor stops the peer, so no server outlives its test.
class RawPeer {
public:
    using Handler = std::function<void(int client)>;

    // Listens on address:port (port 0 picks a free one). A backlog of 0 with no accepting
    // (acceptConnections false) lets a test fill the queue and make the address silent.
    RawPeer(const std::string &address, int port, Handler handler, int backlog = 64,
            bool acceptConnections = true);
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    int Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    void Run();
    int m_listen = -1;
    int m_port = 0;
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

namespace rawpeer {

// Reads until `length` bytes arrived, the peer closed or the time-out passed.
std::string ReadBytes(int socket, size_t length,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
// Writes everything (no SIGPIPE); false when the peer went away.
bool WriteAll(int socket, const std::string &bytes);
// Closes with a reset instead of an orderly shutdown.
void ResetOnClose(int socket);
// Waits until the peer closes its side (or the time-out passes).
void WaitForClose(int socket, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace rawpeer
