/*
 * Implements the scripted loopback TCP peer and the raw socket helpers its handlers use. The
 * constructor binds and listens, then reads back the real port so that port 0 works. When
 * accepting, it also starts a thread running Run, which polls the listen socket in 20 ms steps so
 * it can see m_stop. Run hands each accepted client to the handler one at a time and closes it
 * afterwards. The destructor raises m_stop and joins before closing the listener, so the thread no
 * longer polls that descriptor when it is closed.
 */
#include "RawPeer.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawPeer::RawPeer(const std::string &address, int port, Handler handler, int backlog, bool acceptConnections)
    : m_handler(std::move(handler))
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets a fixed port be bound again right after an earlier peer on it closed,
    // while its old connections may still sit in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(m_listen, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        listen(m_listen, backlog) != 0) {
        close(m_listen);
        throw std::runtime_error("RawPeer cannot listen on " + address + ":" + std::to_string(port));
    }
    socklen_t length = sizeof local;
    getsockname(m_listen, reinterpret_cast<sockaddr *>(&local), &length);
    m_port = ntohs(local.sin_port);
    if (acceptConnections)
        m_thread = std::thread([this] { Run(); });
}

RawPeer::~RawPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
}

void RawPeer::Run()
{
    while (!m_stop) {
        pollfd entry{m_listen, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0)
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Counted before the handler runs, so a test can see the connection as accepted while its
        // handler is still working on it.
        ++m_accepted;
        m_handler(client);
        close(client);
    }
}

namespace rawpeer {

std::string ReadBytes(int socket, size_t length, std::chrono::milliseconds timeout)
{
    std::string bytes;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < length) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        // The remaining wait is taken from one deadline on every round, so many partial reads
        // cannot stretch the total beyond timeout.
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char chunk[4096];
        // Each recv asks for no more than the bytes still missing, capped at the chunk size, so
        // nothing past length is taken from the stream.
        ssize_t got = recv(socket, chunk, std::min(sizeof chunk, length - bytes.size()), 0);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

bool WriteAll(int socket, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

void ResetOnClose(int socket)
{
    // Linger on with a zero time makes the later close send a reset and drop unsent data instead
    // of closing in order.
    linger option{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

void WaitForClose(int socket, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0)
            continue;
        // Arriving data is read and dropped; recv returning 0 (orderly close) or an error ends the
        // wait early.
        if (recv(socket, sink, sizeof sink, 0) <= 0)
            return;
    }
}

} // namespace rawpeer
