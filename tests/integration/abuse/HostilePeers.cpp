/*
 * Serves misbehaving TCP endpoints on loopback from a single thread. Start binds one non-blocking
 * listener per endpoint, in endpoint order, and only then starts Serve. Each Serve round builds
 * one pollfd array laid out as the wake pipe, then the listeners, then the accepted connections.
 * It reads and discards whatever clients send, and sends junk or trickled bytes according to the
 * endpoint's Hostility. Stop wakes the thread through the pipe, joins it, and closes the listeners
 * and the pipe. The two counters are atomics, so the test thread can read them while Serve runs.
 */
#include "HostilePeers.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a trickling miner sends, a byte a second: it reads as the start of a real reply.
constexpr char kTrickleText[] = "{\"STATUS\":[{\"STATUS\":\"S\",\"When\":1797122971,\"Code\":9,\"Msg\":\""
                                "9 ASC(s)\",\"Description\":\"V2.0.15\"}],\"DEVS\":[{\"ASC\":0,";
constexpr std::size_t kJunkChunk = 65536;

// Raising the soft descriptor limit to the hard one lets hundreds of listeners and their
// connections stay open in one process. A failure is ignored, and Start goes on with the old
// limit.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Each poll round copies a connection into a rebuilt vector, so a change lasts only through the
// copy pushed into `kept`.
struct HostilePeers::Connection {
    int fd = -1;
    Hostility how = Hostility::Silent;
    // Taken modulo the text length, so the trickled text repeats without end.
    std::size_t trickled = 0;
    Clock::time_point nextByte;
    // Junk connections close when this reaches zero. With the default junkBytes of 0, a Junk peer
    // closes at its first POLLOUT without sending anything.
    std::size_t junkLeft = 0;
};

HostilePeers::HostilePeers(std::vector<HostileEndpoint> endpoints, std::size_t junkBytes)
    : m_endpoints(std::move(endpoints)), m_junkBytes(junkBytes)
{
}

HostilePeers::~HostilePeers()
{
    Stop();
}

bool HostilePeers::Start(std::string &error)
{
    RaiseDescriptorLimit();
    // The pipe is non-blocking, so Stop's write never blocks. Serve polls its read end at index 0.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "pipe failed";
        return false;
    }
    // Listeners are pushed in endpoint order, so m_listeners[i] pairs with m_endpoints[i]. Serve
    // relies on that pairing to give each accepted connection its Hostility.
    for (const HostileEndpoint &endpoint : m_endpoints) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(endpoint.port);
        bool ok = fd >= 0 && inet_pton(AF_INET, endpoint.address.c_str(), &sa.sin_addr) == 1 &&
                  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 64) == 0;
        if (!ok) {
            error = "cannot listen on " + endpoint.address + ":" + std::to_string(endpoint.port);
            if (fd >= 0)
                close(fd);
            // Stop closes the listeners already bound and the pipe. No thread is running yet, so
            // the join is skipped.
            Stop();
            return false;
        }
        m_listeners.push_back(fd);
    }
    m_thread = std::thread(&HostilePeers::Serve, this);
    return true;
}

// Stop can be called more than once, and after a failed Start, because every descriptor is cleared
// as it is closed. The join comes first, so Serve never polls a closed descriptor.
void HostilePeers::Stop()
{
    if (m_thread.joinable()) {
        char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : m_listeners)
        close(fd);
    m_listeners.clear();
    for (int &fd : m_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void HostilePeers::Serve()
{
    // The buffer is filled once from a fixed seed, so every run sends the same bytes, at most 64
    // KiB per send.
    std::vector<char> junk(kJunkChunk);
    std::mt19937 random(20);
    for (char &c : junk)
        c = static_cast<char>(random());
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    char sink[65536];
    for (;;) {
        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        for (int fd : m_listeners)
            fds.push_back({fd, POLLIN, 0});
        for (const Connection &c : connections) {
            short events = POLLIN;
            if (c.how == Hostility::Junk)
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        auto now = Clock::now();
        // The wait is capped at 200 ms and shortened to the nearest trickle deadline. For example,
        // bytes due in 350 ms and in 40 ms give a wait of 40 ms; an overdue byte gives 0.
        int waitMs = 200;
        for (const Connection &c : connections) {
            if (c.how == Hostility::Trickle) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.nextByte - now).count();
                waitMs = std::clamp(static_cast<int>(left), 0, waitMs);
            }
        }
        // A failed poll, such as one interrupted by a signal, just starts the round again.
        if (poll(fds.data(), fds.size(), waitMs) < 0)
            continue;
        if (fds[0].revents != 0)
            break;
        now = Clock::now();
        // Connections first: the vector is rebuilt below, and new ones join it at the end.
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection c = connections[i];
            // `connections` is unchanged since fds was built, so connection i sits after the wake
            // entry and every listener.
            const pollfd &p = fds[1 + m_listeners.size() + i];
            bool open = true;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                // A read of zero means the peer closed; a hang-up or error shows up here as 0 or a
                // failed read. EAGAIN keeps the connection open.
                ssize_t n = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    open = false;
            }
            if (open && c.how == Hostility::Junk && (p.revents & POLLOUT)) {
                // A partial send only lowers junkLeft. For example, 50 MiB takes at least 800
                // sends of 64 KiB.
                ssize_t n =
                    send(c.fd, junk.data(), std::min(c.junkLeft, junk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    c.junkLeft -= static_cast<std::size_t>(n);
                    m_junkSent += static_cast<std::uint64_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    open = false;
                }
                if (c.junkLeft == 0)
                    open = false;
            }
            if (open && c.how == Hostility::Trickle && now >= c.nextByte) {
                // Subtracting one leaves out the terminating NUL.
                char byte = kTrickleText[c.trickled % (sizeof kTrickleText - 1)];
                // A full send buffer loses that byte, yet the position and the schedule still
                // advance.
                if (send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                    open = false;
                ++c.trickled;
                c.nextByte = now + std::chrono::seconds(1);
            }
            if (open)
                kept.push_back(c);
            else
                close(c.fd);
        }
        connections.swap(kept);
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            // Accepting until accept4 fails drains the backlog. The new connections are polled
            // from the next round on.
            for (;;) {
                int fd = accept4(m_listeners[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                ++m_accepted;
                Connection c;
                c.fd = fd;
                c.how = m_endpoints[i].how;
                c.nextByte = now; // the first byte at once, then one a second
                c.junkLeft = m_junkBytes;
                connections.push_back(c);
            }
        }
    }
    // Only accepted connections are closed here; the listeners are closed by Stop.
    for (const Connection &c : connections)
        close(c.fd);
}
