#include "minersim/Engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "minersim/EngineUtil.h"
#include "minersim/Wire.h"

namespace minersim {

Engine::Engine(FarmConfig cfg) : config(std::move(cfg)) {}

Engine::~Engine()
{
    Stop();
}

int Engine::FindMiner(const std::string &address) const
{
    auto it = m_byAddress.find(address);
    return it == m_byAddress.end() ? -1 : it->second;
}

uint16_t Engine::PortNumber(Port port) const
{
    switch (port) {
    case Port::Json:
        return config.jsonPort;
    case Port::Service:
        return config.servicePort;
    case Port::Transfer:
        return config.transferPort;
    }
    return 0;
}

int64_t Engine::Elapsed(const Miner &m) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m.bootTime).count();
}

bool Engine::PrepareDescriptors(std::string *error)
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    size_t needed = m_miners.size() * 2 + kReserveFds;
    if (needed <= rl.rlim_cur)
        return true;
    // Too few descriptors for a listener per address and port: one loopback listener per
    // port then serves every miner, telling them apart by the address a client dialled.
    notice = "descriptor limit " + std::to_string(rl.rlim_cur) + " is too low for " +
             std::to_string(m_miners.size()) + " miners with own listeners (needs " + std::to_string(needed) +
             "); using one shared loopback listener per port: a refused port resets instead of refusing";
    m_shared = true;
    if (rl.rlim_cur < kReserveFds) {
        *error = "descriptor limit " + std::to_string(rl.rlim_cur) + " is too low";
        return false;
    }
    return true;
}

Handle &Engine::Add(Handle::Kind kind, int fd, int miner, Port port)
{
    auto h = std::make_unique<Handle>();
    h->kind = kind;
    h->id = m_nextId++;
    h->fd = fd;
    h->miner = miner;
    h->port = port;
    Handle &ref = *h;
    m_handles.emplace(ref.id, std::move(h));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = ref.id;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    return ref;
}

void Engine::Watch(Handle &h)
{
    epoll_event ev{};
    ev.events = EPOLLIN | (h.wantWrite ? EPOLLOUT : 0u);
    ev.data.u64 = h.id;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, h.fd, &ev);
}

Handle *Engine::Get(uint64_t id)
{
    auto it = m_handles.find(id);
    return it == m_handles.end() ? nullptr : it->second.get();
}

void Engine::Close(uint64_t id)
{
    auto it = m_handles.find(id);
    if (it == m_handles.end())
        return;
    Handle &h = *it->second;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, h.fd, nullptr);
    ::close(h.fd);
    Md5Free(h.md5);
    if (h.kind == Handle::Conn && h.miner >= 0) {
        Miner &m = m_miners[size_t(h.miner)];
        if (h.port == Port::Service && m.pendingUpdateConn == id) {
            m.pendingUpdateConn = 0;
            CloseListener(h.miner, Port::Transfer);
        }
    }
    m_handles.erase(it);
}

void Engine::At(Clock::time_point when, std::function<void()> action)
{
    m_timers.emplace(when, std::move(action));
    Wake();
}

void Engine::AtDeadline(Handle &h, int ms)
{
    h.deadline = Clock::now() + std::chrono::milliseconds(ms);
    uint64_t id = h.id;
    At(h.deadline, [this, id] {
        Handle *x = Get(id);
        if (!x || Clock::now() < x->deadline)
            return;
        if (x->kind == Handle::Fetch)
            FinishFetch(*x, "idle");
        else
            Close(id);
    });
}

void Engine::Wake()
{
    if (m_wake >= 0 && std::this_thread::get_id() != m_loopId) {
        uint64_t one = 1;
        ssize_t r = ::write(m_wake, &one, sizeof one);
        (void)r;
    }
}

bool Engine::OpenListener(int miner, Port port, std::string *error)
{
    Miner &m = m_miners[size_t(miner)];
    int p = int(port);
    m.portUp[p] = true;
    if (m.faults[p] == Fault::Refuse) {
        m.portUp[p] = false;
        return true;
    }
    if (m_shared && port != Port::Transfer)
        return true;
    if (m.listenFd[p] >= 0)
        return true;
    sockaddr_in sa{};
    if (!ToSockaddr(m.spec.address, PortNumber(port), sa)) {
        if (error)
            *error = "not an IPv4 address: " + m.spec.address;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        if (error)
            *error = "cannot listen on " + m.spec.address + ":" + std::to_string(PortNumber(port)) + ": " +
                     std::strerror(errno);
        ::close(fd);
        m.portUp[p] = false;
        return false;
    }
    m.listenFd[p] = fd;
    m.listenId[p] = Add(Handle::Listen, fd, miner, port).id;
    return true;
}

void Engine::CloseListener(int miner, Port port)
{
    Miner &m = m_miners[size_t(miner)];
    int p = int(port);
    m.portUp[p] = false;
    if (m.listenFd[p] >= 0) {
        Close(m.listenId[p]);
        m.listenFd[p] = -1;
        m.listenId[p] = 0;
    }
}

bool Engine::OpenSharedListener(Port port, std::string *error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Only the loopback interface reaches it: nothing from the LAN is accepted.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) != 0) {
        *error = std::string("cannot restrict the shared listener to loopback: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_in sa{};
    ToSockaddr("0.0.0.0", PortNumber(port), sa);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 4096) != 0) {
        *error = "cannot listen on loopback port " + std::to_string(PortNumber(port)) + ": " +
                 std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_sharedId[int(port)] = Add(Handle::Listen, fd, -1, port).id;
    return true;
}

bool Engine::Start(std::string *error)
{
    std::lock_guard lock(mutex);
    m_start = Clock::now();
    // A farm may be started again after Stop: the tables are rebuilt from the config.
    m_miners.clear();
    m_byAddress.clear();
    m_byMac.clear();
    m_miners.reserve(config.miners.size());
    uint32_t seed = config.seed;
    for (const MinerSpec &spec : config.miners) {
        if (m_byAddress.count(spec.address)) {
            *error = "address given twice: " + spec.address;
            return false;
        }
        Miner m;
        m.spec = spec;
        m.data = GenerateMiner(spec, seed++ * 2654435761u);
        m.faults[0] = spec.jsonFault;
        m.faults[1] = spec.serviceFault;
        m.faults[2] = spec.transferFault;
        if (spec.abnormal == Abnormal::ProgramDown && m.faults[0] == Fault::None)
            m.faults[0] = Fault::Refuse;
        m.bootTime = m_start - std::chrono::seconds(m.data.uptimeAtStart);
        m_byAddress[spec.address] = int(m_miners.size());
        m_byMac[m.data.mac] = int(m_miners.size());
        m_miners.push_back(std::move(m));
    }
    if (!PrepareDescriptors(error))
        return false;
    if (!config.eventLogPath.empty() && !log.OpenFile(config.eventLogPath, error))
        return false;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_udpOut = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_epoll < 0 || m_wake < 0 || m_udpOut < 0) {
        *error = std::string("cannot create the loop: ") + std::strerror(errno);
        // The wake descriptor is not a handle yet, so CloseDescriptors would miss it.
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
        CloseDescriptors();
        return false;
    }
    Add(Handle::Wake, m_wake, -1, Port::Json);
    auto fail = [this](std::string *) {
        CloseDescriptors();
        return false;
    };
    if (m_shared && (!OpenSharedListener(Port::Json, error) || !OpenSharedListener(Port::Service, error)))
        return fail(error);
    for (size_t i = 0; i < m_miners.size(); ++i) {
        if (!OpenListener(int(i), Port::Json, error) || !OpenListener(int(i), Port::Service, error))
            return fail(error);
    }
    if (!config.datagramAddress.empty()) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        if (!ToSockaddr(config.datagramAddress, config.datagramPort, sa) ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            *error = "cannot receive datagrams on " + config.datagramAddress + ":" +
                     std::to_string(config.datagramPort) + ": " + std::strerror(errno);
            ::close(fd);
            return fail(error);
        }
        Add(Handle::Udp, fd, -1, Port::Json);
    }
    if (!config.controlSocketPath.empty()) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (config.controlSocketPath.size() >= sizeof sa.sun_path) {
            *error = "control socket path too long";
            ::close(fd);
            return fail(error);
        }
        std::strcpy(sa.sun_path, config.controlSocketPath.c_str());
        ::unlink(sa.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
            *error = "cannot open control socket " + config.controlSocketPath + ": " + std::strerror(errno);
            ::close(fd);
            return fail(error);
        }
        Add(Handle::ControlListen, fd, -1, Port::Json);
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
    // Kept apart from m_thread: Stop joins m_thread while another thread may be in Wake.
    m_loopId = m_thread.get_id();
    return true;
}

void Engine::Stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    uint64_t one = 1;
    ssize_t r = ::write(m_wake, &one, sizeof one);
    (void)r;
    m_thread.join();
    std::lock_guard lock(mutex);
    CloseDescriptors();
    m_timers.clear();
    if (!config.controlSocketPath.empty())
        ::unlink(config.controlSocketPath.c_str());
    m_running = false;
}

void Engine::CloseDescriptors()
{
    // Closes every handle (the wake descriptor is one), then the two that are not.
    while (!m_handles.empty())
        Close(m_handles.begin()->first);
    for (Miner &m : m_miners)
        for (int p = 0; p < 3; ++p) {
            m.listenFd[p] = -1;
            m.listenId[p] = 0;
            m.portUp[p] = false;
        }
    for (int fd : {m_epoll, m_udpOut})
        if (fd >= 0)
            ::close(fd);
    m_epoll = m_wake = m_udpOut = -1;
}

void Engine::Loop()
{
    std::vector<epoll_event> events(256);
    while (!m_stop) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex);
            if (!m_timers.empty()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_timers.begin()->first -
                                                                                  Clock::now());
                timeout = wait.count() < 0 ? 0 : int(wait.count()) + 1;
            }
        }
        int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeout);
        if (n < 0 && errno != EINTR)
            break;
        std::lock_guard lock(mutex);
        for (int i = 0; i < n; ++i) {
            Handle *h = Get(events[size_t(i)].data.u64);
            if (!h)
                continue; // closed by an earlier event of this batch
            uint64_t id = h->id;
            if (events[size_t(i)].events & EPOLLOUT)
                OnWritable(*h);
            h = Get(id);
            if (h && (events[size_t(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                OnReadable(*h);
        }
        auto now = Clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            auto action = std::move(m_timers.begin()->second);
            m_timers.erase(m_timers.begin());
            action();
        }
    }
}

void Engine::OnReadable(Handle &h)
{
    switch (h.kind) {
    case Handle::Wake: {
        uint64_t v;
        while (::read(h.fd, &v, sizeof v) > 0) {
        }
        return;
    }
    case Handle::Listen:
    case Handle::ControlListen:
        Accept(h);
        return;
    case Handle::Udp:
        OnDatagram(h);
        return;
    case Handle::Fetch:
        if (!h.connected) {
            OnWritable(h);
            return;
        }
        [[fallthrough]];
    case Handle::Conn:
    case Handle::ControlConn: {
        char buf[65536];
        uint64_t id = h.id;
        while (true) {
            Handle *x = Get(id);
            if (!x)
                return;
            ssize_t n = ::recv(x->fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (x->kind == Handle::Conn)
                    OnConnData(*x, buf, size_t(n));
                else if (x->kind == Handle::Fetch)
                    OnFetchData(*x, buf, size_t(n));
                else
                    OnControlData(*x, buf, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0 && errno == EINTR)
                continue;
            if (x->kind == Handle::Conn)
                OnConnEof(*x);
            else if (x->kind == Handle::Fetch)
                FinishFetch(*x, n == 0 ? "server closed" : "receive error");
            else
                Close(id);
            return;
        }
    }
    }
}

void Engine::OnWritable(Handle &h)
{
    if (h.kind == Handle::Fetch && !h.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            FinishFetch(h, "connect failed");
            return;
        }
        h.connected = true;
        h.wantWrite = false;
        Watch(h);
        ssize_t r = ::send(h.fd, h.requestLine.data(), h.requestLine.size(), MSG_NOSIGNAL);
        (void)r;
        AtDeadline(h, 1000);
        return;
    }
    Flush(h);
}

void Engine::Accept(Handle &listener)
{
    while (true) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd =
            ::accept4(listener.fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (listener.kind == Handle::ControlListen) {
            Add(Handle::ControlConn, fd, -1, Port::Json);
            continue;
        }
        int miner = listener.miner;
        if (miner < 0) {
            // Shared listener: the miner is the address the client dialled.
            sockaddr_in local{};
            socklen_t llen = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            miner = FindMiner(text);
            if (miner < 0 || !m_miners[size_t(miner)].portUp[int(listener.port)]) {
                linger lg{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                ::close(fd);
                continue;
            }
        }
        AcceptedOn(fd, miner, listener.port);
    }
}

void Engine::AcceptedOn(int fd, int miner, Port port)
{
    Miner &m = m_miners[size_t(miner)];
    Fault fault = m.faults[int(port)];
    if (fault == Fault::Close) {
        ::close(fd);
        return;
    }
    Handle &h = Add(Handle::Conn, fd, miner, port);
    if (port == Port::Transfer) {
        h.expected = m.pendingUpdateSize;
        h.md5 = Md5New();
        Record(miner, port, "transfer", std::to_string(h.expected), {});
        if (h.expected == 0 || m.pendingUpdateConn == 0) {
            Close(h.id);
            return;
        }
    }
    AtDeadline(h, config.idleTimeoutMs);
}

void Engine::OnConnData(Handle &h, const char *data, size_t n)
{
    if (h.port == Port::Transfer) {
        HandleTransferData(h, data, n);
        return;
    }
    if (h.finishing || h.handled) {
        // A follow-up on a connection already answered: the inspection sends one after
        // "summary" and reads nothing back.
        if (h.port == Port::Json) {
            h.in.append(data, n);
            size_t end = CompleteJsonObject(h.in);
            if (end) {
                std::string request = h.in.substr(0, end);
                h.in.erase(0, end);
                std::string command, parameter;
                if (ParseJsonRequest(request, command, parameter)) {
                    Record(h.miner, h.port, command, parameter, request);
                    if (command == "pgaGlobalPllset")
                        m_miners[size_t(h.miner)].data.heat -= 10;
                }
            }
        }
        return;
    }
    h.in.append(data, n);
    if (h.port == Port::Json) {
        size_t end = CompleteJsonObject(h.in);
        if (end) {
            std::string request = h.in.substr(0, end);
            h.in.erase(0, end);
            h.handled = true;
            HandleJson(h, request);
        } else if (h.in.size() > 65536) {
            Record(h.miner, h.port, "invalid", "request without end", h.in);
            Close(h.id);
        }
        return;
    }
    if (h.in.size() >= kRequestSize) {
        h.handled = true;
        HandleService(h);
    }
}

void Engine::OnConnEof(Handle &h)
{
    if (h.port == Port::Transfer && h.received < h.expected) {
        int miner = h.miner;
        std::string why = "transfer ended after " + std::to_string(h.received) + " of " +
                          std::to_string(h.expected) + " bytes";
        Record(miner, h.port, "transfer-incomplete", why, {});
        Close(h.id);
        Verdict(miner, false, {}, why);
        return;
    }
    if (!h.handled && !h.in.empty()) {
        std::string what = h.port == Port::Json ? "incomplete JSON request"
                                                : "request of " + std::to_string(h.in.size()) + " bytes";
        Record(h.miner, h.port, "invalid", what, h.in);
    }
    if (!h.out.empty() && !h.finishing) {
        // The peer half-closed; let the reply go out first.
        return;
    }
    Close(h.id);
}

void Engine::Reply(Handle &h, std::string bytes, bool faultApplies)
{
    Miner &m = m_miners[size_t(h.miner)];
    Fault fault = faultApplies ? m.faults[int(h.port)] : Fault::None;
    auto now = Clock::now();
    bool json = h.port == Port::Json;
    switch (fault) {
    case Fault::Silent:
        return;
    case Fault::Garbage:
        bytes = json ? Garbage(300) + std::string(1, '\0') : Garbage(kReplySize);
        break;
    case Fault::Huge:
        if (json) {
            // Still one valid reply: the envelope carries a member no reader uses.
            std::string text = bytes.substr(0, bytes.size() - 2); // without "}" and NUL
            bytes = text + ",\"padding\":\"" + std::string(1100000, 'x') + "\"}" + std::string(1, '\0');
        }
        break;
    case Fault::Deep:
    case Fault::Fat:
        if (json) {
            // Valid JSON still, but shaped as no miner's reply is: too deep, or too many values.
            std::string padding;
            if (fault == Fault::Deep) {
                padding = std::string(1001, '[') + std::string(1001, ']');
            } else {
                padding.reserve(600002);
                padding = "[0";
                for (int i = 1; i < 300000; ++i)
                    padding += ",0";
                padding += ']';
            }
            bytes =
                bytes.substr(0, bytes.size() - 2) + ",\"padding\":" + padding + "}" + std::string(1, '\0');
        }
        break;
    case Fault::ShortReply:
        if (json)
            bytes.resize(bytes.size() / 2);
        else
            bytes.resize(kReplySize - 1);
        break;
    case Fault::Status201:
    case Fault::Status221:
        if (!json && bytes.size() >= 16 && bytes.compare(8, 8, "SENDFILE") != 0)
            bytes.replace(8, 3, fault == Fault::Status201 ? "201" : "221");
        break;
    default:
        break;
    }
    if (fault == Fault::Split && bytes.size() > 1) {
        size_t pieces = bytes.size() < 5 ? bytes.size() : 5;
        size_t step = (bytes.size() + pieces - 1) / pieces;
        for (size_t i = 0; i * step < bytes.size(); ++i)
            h.out.push_back({bytes.substr(i * step, step),
                             now + std::chrono::milliseconds(config.splitPauseMs * int(i))});
    } else {
        auto at = fault == Fault::Slow ? now + std::chrono::milliseconds(config.slowReplyMs) : now;
        h.out.push_back({std::move(bytes), at});
    }
    h.replyQueued = true;
    if (fault == Fault::Slow)
        AtDeadline(h, config.slowReplyMs + config.idleTimeoutMs);
    Flush(h);
}

void Engine::Flush(Handle &h)
{
    uint64_t id = h.id;
    while (!h.out.empty()) {
        Piece &piece = h.out.front();
        auto now = Clock::now();
        if (piece.at > now) {
            At(piece.at, [this, id] {
                if (Handle *x = Get(id))
                    Flush(*x);
            });
            break;
        }
        ssize_t n = ::send(h.fd, piece.data.data(), piece.data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!h.wantWrite) {
                    h.wantWrite = true;
                    Watch(h);
                }
                return;
            }
            Close(id);
            return;
        }
        piece.data.erase(0, size_t(n));
        if (piece.data.empty())
            h.out.pop_front();
    }
    if (h.wantWrite) {
        h.wantWrite = false;
        Watch(h);
    }
    if (h.out.empty() && h.replyQueued && !h.finishing)
        Finish(h);
}

void Engine::Finish(Handle &h)
{
    // Half-close: the reply ends here, yet a follow-up request is still read and logged.
    h.finishing = true;
    ::shutdown(h.fd, SHUT_WR);
    AtDeadline(h, config.lingerMs);
}

void Engine::Record(int miner, Port port, const std::string &command, const std::string &parameter,
                    std::string_view head)
{
    Event e;
    e.timeMs = NowMs();
    if (miner >= 0)
        e.miner = m_miners[size_t(miner)].spec.address;
    e.port = miner >= 0 ? PortNumber(port) : config.datagramPort;
    e.command = command;
    e.parameter = parameter;
    e.headHex = Hex(head, kHeadBytes);
    log.Append(std::move(e));
}

} // namespace minersim
