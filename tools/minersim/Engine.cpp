/*
 * Runs the farm's single event loop thread and the table of handles and timers it serves. Start
 * rebuilds the miners from the config, then opens the epoll set, the wake eventfd and the outgoing
 * datagram socket, then the listeners, and only then starts the thread. Every handle is known to
 * epoll by its numeric id, not by pointer. Dispatch therefore looks an id up again after each
 * callback, and an event or timer for a closed id does nothing. The loop and the public API share
 * one recursive mutex; Stop joins the thread before it takes that mutex to tear everything down.
 */
#include "minersim/Engine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "minersim/EngineUtil.h"

// The engine's life and its loop: start and stop, the table of handles and timers, and the
// dispatch of each ready descriptor. The listeners are in EngineListeners.cpp, the
// connections' reading and writing in EngineIo.cpp, the miners' protocols in EngineMiner.cpp.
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

bool Engine::Start(std::string *error)
{
    std::lock_guard lock(mutex);
    // Set before BuildMiners because each miner's bootTime is counted back from this instant.
    m_start = Clock::now();
    if (!BuildMiners(error) || !PrepareDescriptors(error))
        return false;
    // An empty eventLogPath means no log file; failures here return before any descriptor exists,
    // so nothing needs closing.
    if (!config.eventLogPath.empty() && !log.OpenFile(config.eventLogPath, error))
        return false;
    if (!CreateLoopDescriptors(error))
        return false;
    if (!OpenListeners(error) || !OpenDatagramSocket(error) || !OpenControlSocket(error)) {
        CloseDescriptors();
        return false;
    }
    m_stop = false;
    m_running = true;
    // The thread is started while the mutex is still held, so the loop's first lock waits until
    // Start has set m_loopId.
    m_thread = std::thread([this] { Loop(); });
    // Kept apart from m_thread: Stop joins m_thread while another thread may be in Wake.
    m_loopId = m_thread.get_id();
    return true;
}

bool Engine::BuildMiners(std::string *error)
{
    // A farm may be started again after Stop: the tables are rebuilt from the config.
    m_miners.clear();
    m_byAddress.clear();
    m_byMac.clear();
    m_miners.reserve(config.miners.size());
    uint32_t seed = config.seed;
    for (const MinerSpec &spec : config.miners) {
        // A repeated address fails the whole Start, since m_byAddress maps each address to one
        // miner index.
        if (m_byAddress.count(spec.address)) {
            *error = "address given twice: " + spec.address;
            return false;
        }
        Miner m;
        m.spec = spec;
        // Each miner gets its own seed by multiplying the running seed by a fixed odd constant, so
        // consecutive miners draw different data from one config seed.
        m.data = GenerateMiner(spec, seed++ * 2654435761u);
        // The fault slots follow the Port order Json, Service, Transfer; Reply and AcceptedOn
        // index them with int(port).
        m.faults[0] = spec.jsonFault;
        m.faults[1] = spec.serviceFault;
        m.faults[2] = spec.transferFault;
        // A miner whose program is down refuses its JSON port unless the spec already names a JSON
        // fault.
        if (spec.abnormal == Abnormal::ProgramDown && m.faults[0] == Fault::None)
            m.faults[0] = Fault::Refuse;
        // Backdating the boot makes Elapsed continue the generated uptime: with uptimeAtStart
        // 3600, Elapsed returns 3610 ten seconds after Start.
        m.bootTime = m_start - std::chrono::seconds(m.data.uptimeAtStart);
        m_byAddress[spec.address] = int(m_miners.size());
        m_byMac[m.data.mac] = int(m_miners.size());
        m_miners.push_back(std::move(m));
    }
    return true;
}

bool Engine::CreateLoopDescriptors(std::string *error)
{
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
    // The eventfd becomes an ordinary handle, so Stop's and Wake's writes make epoll_wait return
    // through OnReadable.
    Add(Handle::Wake, m_wake, -1, Port::Json);
    return true;
}

void Engine::Stop()
{
    if (!m_thread.joinable())
        return;
    // Stop is set before the wake write so the loop sees it as soon as epoll_wait returns.
    m_stop = true;
    uint64_t one = 1;
    ssize_t r = ::write(m_wake, &one, sizeof one);
    (void)r;
    // Joined before locking, since the loop takes the mutex on every pass and could otherwise wait
    // on it forever.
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
            // Cleared so a later Start or OpenListener, which skips a port whose listenFd is set,
            // opens fresh listeners.
            m.listenFd[p] = -1;
            m.listenId[p] = 0;
            m.portUp[p] = false;
        }
    for (int fd : {m_epoll, m_udpOut})
        if (fd >= 0)
            ::close(fd);
    m_epoll = m_wake = m_udpOut = -1;
}

Handle &Engine::Add(Handle::Kind kind, int fd, int miner, Port port)
{
    auto h = std::make_unique<Handle>();
    h->kind = kind;
    // Ids come from a counter that is never reset, so an id is not handed out twice during the
    // engine's life.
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
    // MOD replaces the whole mask: EPOLLIN stays on, and EPOLLOUT is on only while output waits.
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
        // When the service connection that was waiting for an update verdict goes away, the
        // transfer port it opened is shut as well.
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
    // Moving the deadline later makes an earlier timer a no-op: it finds now before the new
    // deadline and returns, so no timer needs cancelling.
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
    // The loop thread needs no wake-up: it recomputes the timeout after running its events and
    // timers.
    if (m_wake >= 0 && std::this_thread::get_id() != m_loopId) {
        uint64_t one = 1;
        ssize_t r = ::write(m_wake, &one, sizeof one);
        (void)r;
    }
}

void Engine::Loop()
{
    std::vector<epoll_event> events(256);
    while (!m_stop) {
        int timeout = -1;
        {
            // The timeout is read under the lock, but epoll_wait runs without it so the public API
            // can change miners meanwhile.
            std::lock_guard lock(mutex);
            timeout = NextTimerTimeout();
        }
        int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeout);
        // EINTR just starts the next pass; any other error ends the loop thread.
        if (n < 0 && errno != EINTR)
            break;
        std::lock_guard lock(mutex);
        for (int i = 0; i < n; ++i)
            Dispatch(events[size_t(i)]);
        RunDueTimers();
    }
}

int Engine::NextTimerTimeout() const
{
    if (m_timers.empty())
        return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now());
    // Rounded up by one millisecond because duration_cast truncates: 2.4 ms left gives 2, and the
    // loop waits 3, so it never wakes before the timer is due.
    return wait.count() < 0 ? 0 : int(wait.count()) + 1;
}

void Engine::Dispatch(const epoll_event &event)
{
    Handle *h = Get(event.data.u64);
    if (!h)
        return; // closed by an earlier event of this batch
    uint64_t id = h->id;
    if (event.events & EPOLLOUT)
        OnWritable(*h);
    // OnWritable may have closed the handle, so it is looked up again before the read side runs.
    h = Get(id);
    if (h && (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        OnReadable(*h);
}

void Engine::RunDueTimers()
{
    auto now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        // Moved out and erased before it runs, because an action may call At and insert into the
        // same multimap.
        auto action = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
        action();
    }
}

void Engine::OnReadable(Handle &h)
{
    switch (h.kind) {
    case Handle::Wake: {
        uint64_t v;
        // Reads until the non-blocking eventfd would block, emptying its counter so epoll stops
        // reporting it.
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
        // A connect still in progress can end in a readable, hang-up or error event; it is treated
        // as writability so SO_ERROR decides the outcome.
        if (!h.connected) {
            OnWritable(h);
            return;
        }
        [[fallthrough]];
    case Handle::Conn:
    case Handle::ControlConn:
        ReadStream(h.id);
        return;
    }
}

void Engine::OnWritable(Handle &h)
{
    if (h.kind == Handle::Fetch && !h.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        // For a non-blocking connect, SO_ERROR holds the result once the socket reports writable.
        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            FinishFetch(h, "connect failed");
            return;
        }
        h.connected = true;
        // Once connected, EPOLLOUT is no longer needed; the request line goes out at once and the
        // reply must begin within 1000 ms.
        h.wantWrite = false;
        Watch(h);
        ssize_t r = ::send(h.fd, h.requestLine.data(), h.requestLine.size(), MSG_NOSIGNAL);
        (void)r;
        AtDeadline(h, 1000);
        return;
    }
    Flush(h);
}

} // namespace minersim
