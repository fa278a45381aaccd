#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Miners gone bad, on loopback: each endpoint accepts connections and then misbehaves in
// one way. One thread serves them all; it stops with the object, so a failing test
// leaves nothing running.
enum class Hostility {
    Trickle, // one byte of a reply-looking text per second, never the end of it
    Silent,  // reads whatever comes, never answers
    Junk,    // sends junkBytes of random bytes (NULs and control characters included)
             // as fast as the peer takes them, then closes
};

struct HostileEndpoint {
    std::string address; // 127.x.y.z
    std::uint16_t port = 0;
    Hostility how = Hostility::Silent;
};

class HostilePeers {
public:
    explicit HostilePeers(std::vector<HostileEndpoint> endpoints, std::size_t junkBytes = 0);
    ~HostilePeers();
    HostilePeers(const HostilePeers &) = delete;
    HostilePeers &operator=(const HostilePeers &) = delete;

    // Binds every endpoint and starts serving; false (error says why) when one cannot be
    // bound, and then nothing runs.
    bool Start(std::string &error);
    void Stop();

    std::uint64_t Accepted() const { return m_accepted.load(); }
    std::uint64_t JunkBytesSent() const { return m_junkSent.load(); }

private:
    struct Connection;
    void Serve();

    std::vector<HostileEndpoint> m_endpoints;
    std::size_t m_junkBytes;
    std::vector<int> m_listeners; // one per endpoint
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_junkSent{0};
};
