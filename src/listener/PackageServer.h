#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Reporting.h"
#include "core/ThreadSafety.h"

// The package file server: miners connect to TCP 2425, send one request line naming a
// start offset and receive the package's bytes from there to the end. One thread of the
// server's own accepts, reads the requests and cleans up, and alone touches the two
// lists; every transfer runs on a thread of its own. When a connection ends the
// operation log gets "升级文件上传成功，请等待升级\r\n".
//
// Start, Stop and the destructor belong to the owner's thread; SetServedFile, Port and
// GetStats may be called from any thread. The log sink outlives the server.

constexpr uint16_t kPackageServerPort = 2425;
constexpr const char *kPackageAddressVariable = "FARMPILOT_PACKAGE_ADDRESS";
constexpr const char *kPackagePortVariable = "FARMPILOT_PACKAGE_PORT";

struct PackageServerConfig {
    // Every local address unless overridden: simulated miners on 127.x.y.z:2425 and a
    // server on 0.0.0.0:2425 cannot both listen on one machine.
    std::string address = "0.0.0.0";
    uint16_t port = kPackageServerPort; // 0: a port of the system's choice
    int waitMs = 1000;                  // one wait of a transfer for its socket
    int idleWaits = 180;                // waits without progress before a connection is dropped
};

// The defaults with FARMPILOT_PACKAGE_ADDRESS and FARMPILOT_PACKAGE_PORT applied.
PackageServerConfig PackageServerConfigFromEnvironment();

class PackageServer {
public:
    struct Stats {
        uint64_t accepted = 0;
        uint64_t refused = 0;   // requests that did not parse or could not be served
        uint64_t completed = 0; // whole file sent and the peer done
        uint64_t failed = 0;    // transfers that ended early
    };

    explicit PackageServer(ILogSink &log);
    ~PackageServer();
    PackageServer(const PackageServer &) = delete;
    PackageServer &operator=(const PackageServer &) = delete;

    // Creates the listening socket and starts the server thread. Failures are shown
    // through the prompter with the start-up texts; false when no server runs.
    bool Start(const PackageServerConfig &config, IPrompt &prompt);
    // Ends every transfer and the server thread; no log lines are written for them.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    uint16_t Port() const { return m_port.load(); }

    // The file (or directory) served from now on; empty: every request is refused.
    void SetServedFile(const std::string &path);
    Stats GetStats() const;

    struct Transfer;

private:
    struct Pending;
    void Run();
    void Accept();
    void HandleRequest(int socket);
    void CloseTransfer(int socket);
    void DropPending(int socket, bool peerClosed);
    void FinishAll();
    std::string ServedFile() const;
    void PostClose(int socket); // transfer threads

    ILogSink &m_log;
    PackageServerConfig m_config;
    int m_listen = -1;
    int m_wake = -1; // eventfd: a transfer has ended
    int m_stop = -1; // eventfd: written once at Stop, readable from then on
    std::atomic<uint16_t> m_port{0};
    std::thread m_thread;

    // Server thread only.
    std::map<int, int64_t> m_pending; // socket -> accept time (ms, steady clock)
    std::map<int, std::unique_ptr<Transfer>> m_transfers;

    mutable Mutex m_mutex;
    std::string m_servedFile GUARDED_BY(m_mutex);
    std::vector<int> m_closed GUARDED_BY(m_mutex); // sockets whose transfer thread has ended
    Stats m_stats GUARDED_BY(m_mutex);
};
