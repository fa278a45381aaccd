#pragma once

// The farm's single epoll loop: listeners, connections, timers and datagrams of every
// miner. All state is guarded by one recursive mutex; the loop holds it while it handles a
// batch of events, the public API while it changes a miner.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "minersim/EventLog.h"
#include "minersim/Farm.h"
#include "minersim/Models.h"

struct epoll_event;

namespace minersim {

using Clock = std::chrono::steady_clock;

struct ServiceRequest;

struct Miner {
    MinerSpec spec;
    MinerData data;
    Fault faults[3] = {Fault::None, Fault::None, Fault::None};
    bool online = true;
    bool portUp[3] = {false, false, false}; // logically listening
    int listenFd[3] = {-1, -1, -1};         // own listener (per-address mode)
    uint64_t listenId[3] = {0, 0, 0};
    Clock::time_point bootTime;
    Clock::time_point jsonBackAt{}; // restart silence
    Clock::time_point allBackAt{};  // reboot silence
    int restarts = 0;
    int reboots = 0;
    int firmwareUpdates = 0;
    uint64_t pendingUpdateConn = 0; // service connection waiting for a verdict
    uint64_t pendingUpdateSize = 0;
    uint64_t fetchedBytes = 0;
    std::string fetchedMd5;
};

struct Piece {
    std::string data;
    Clock::time_point at;
};

struct Handle {
    enum Kind { Listen, Conn, Udp, Wake, ControlListen, ControlConn, Fetch } kind = Conn;
    uint64_t id = 0;
    int fd = -1;
    int miner = -1; // -1 for shared listeners and farm-wide sockets
    Port port = Port::Json;
    std::string in;
    std::deque<Piece> out;
    bool wantWrite = false;
    bool replyQueued = false; // the reply is complete once `out` drains
    bool finishing = false;   // write side shut down; reading follow-ups until EOF
    bool handled = false;     // the request was answered (or deliberately not)
    Clock::time_point deadline;
    // transfer and fetch
    uint64_t expected = 0;
    uint64_t received = 0;
    void *md5 = nullptr; // EVP_MD_CTX*
    bool connected = false;
    std::string requestLine;
};

class Engine {
public:
    explicit Engine(FarmConfig config);
    ~Engine();

    bool Start(std::string *error);
    void Stop();
    bool Running() const { return m_running; }

    FarmConfig config;
    EventLog log;
    std::string notice;
    mutable std::recursive_mutex mutex;

    int FindMiner(const std::string &address) const;
    size_t MinerCount() const { return m_miners.size(); }
    Miner &MinerAt(int index) { return m_miners[size_t(index)]; }

    // Changes, called with the mutex held.
    void SetOnline(int miner, bool online);
    void SetFault(int miner, Port port, Fault fault);
    void SendAnnouncement(int miner);
    void SendReport(int miner, uint16_t subCode, uint32_t result, const std::string &text, int delayMs);
    bool StartFetch(int miner, const std::string &server, uint16_t port, uint64_t offset, uint64_t expected);
    int64_t Elapsed(const Miner &m) const;
    void Wake();

private:
    // Start, step by step (Engine.cpp, EngineListeners.cpp).
    bool BuildMiners(std::string *error);
    bool PrepareDescriptors(std::string *error);
    bool CreateLoopDescriptors(std::string *error);
    bool OpenListeners(std::string *error);
    bool OpenDatagramSocket(std::string *error);
    bool OpenControlSocket(std::string *error);

    // The loop (Engine.cpp).
    void Loop();
    int NextTimerTimeout() const; // for epoll_wait: -1 when no timer is set
    void Dispatch(const epoll_event &event);
    void RunDueTimers();
    // Closes the loop's descriptors and every handle's; a failed Start and Stop both end here.
    void CloseDescriptors();
    bool OpenSharedListener(Port port, std::string *error);
    bool OpenListener(int miner, Port port, std::string *error);
    void CloseListener(int miner, Port port);
    void ReopenPorts(int miner);
    uint16_t PortNumber(Port port) const;
    Handle &Add(Handle::Kind kind, int fd, int miner, Port port);
    void Watch(Handle &h);
    void Close(uint64_t id);
    Handle *Get(uint64_t id);
    void At(Clock::time_point when, std::function<void()> action);
    void AtDeadline(Handle &h, int ms);

    void OnReadable(Handle &h);
    void OnWritable(Handle &h);
    void ReadStream(uint64_t id); // until the socket would block or the handle is closed
    void Accept(Handle &listener);
    void AcceptedOn(int fd, int miner, Port port);
    void OnConnData(Handle &h, const char *data, size_t n);
    void OnConnEof(Handle &h);
    void OnDatagram(Handle &h);
    void OnControlData(Handle &h, const char *data, size_t n);
    void OnFetchData(Handle &h, const char *data, size_t n);
    void FinishFetch(Handle &h, const char *why);

    void HandleJson(Handle &h, const std::string &request);
    void HandleService(Handle &h);
    void ServiceUpdateOffer(Handle &h, const ServiceRequest &req, const std::string &bytes);
    void ServicePools(Handle &h, const ServiceRequest &req, const std::string &bytes);
    void ServiceIdentity(Handle &h, const std::string &bytes);
    void ServiceRestart(Handle &h, bool reboot, const std::string &bytes);
    void ServiceLogFile(Handle &h, const ServiceRequest &req, const std::string &bytes);
    void HandleTransferData(Handle &h, const char *data, size_t n);
    void Verdict(int miner, bool ok, const std::string &version, const std::string &why);
    std::string ShellCommand(Miner &m, int miner, const std::string &command);

    // faultApplies false: the reply goes out as built, whatever fault the port has.
    void Reply(Handle &h, std::string bytes, bool faultApplies = true);
    void QueueReply(Handle &h, std::string bytes, Fault fault, Clock::time_point now);
    void Flush(Handle &h);
    void Finish(Handle &h);
    void GoSilent(int miner, bool servicesToo, int ms);
    void Record(int miner, Port port, const std::string &command, const std::string &parameter,
                std::string_view head);
    void SendDatagram(std::string bytes);

    std::vector<Miner> m_miners;
    std::unordered_map<std::string, int> m_byAddress;
    std::unordered_map<std::string, int> m_byMac;
    std::unordered_map<uint64_t, std::unique_ptr<Handle>> m_handles;
    std::multimap<Clock::time_point, std::function<void()>> m_timers;
    uint64_t m_nextId = 1;
    int m_epoll = -1;
    int m_wake = -1;
    int m_udpOut = -1;
    bool m_shared = false;
    uint64_t m_sharedId[2] = {0, 0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::thread::id m_loopId; // guarded by mutex
    Clock::time_point m_start;
};

// Runs one control line against a farm; the answer is one line of text.
std::string RunControlLine(Engine &engine, const std::string &line);

} // namespace minersim
