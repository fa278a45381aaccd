/*
 * Decides where the farm listens and accepts its connections. Each miner can have its own listener
 * per address and port. When the descriptor limit is too low for that, one listener per port on
 * the loopback device serves every miner, and Accept names the miner by the local address the
 * client dialled. portUp records whether a port is logically open in either mode; in shared mode
 * only that flag decides whether a connection is accepted or reset. The optional datagram and
 * control sockets, and the rule that a Close fault drops a connection as soon as it is accepted,
 * are kept here as well.
 */
#include "minersim/Engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "minersim/EngineUtil.h"

// Where the farm listens: a listener per miner and port (or one shared loopback listener
// per port when descriptors are short), the datagram socket, the control socket, and the
// accepting of connections.
namespace minersim {

bool Engine::PrepareDescriptors(std::string *error)
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // The soft limit is raised to the hard limit and read back, since setrlimit may not take
    // effect.
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    // Two descriptors per miner for the JSON and service listeners, plus a reserve: 1000 miners
    // need 2000 + kReserveFds.
    size_t needed = m_miners.size() * 2 + kReserveFds;
    if (needed <= rl.rlim_cur)
        return true;
    // Too few descriptors for a listener per address and port: one loopback listener per
    // port then serves every miner, telling them apart by the address a client dialled.
    notice = "descriptor limit " + std::to_string(rl.rlim_cur) + " is too low for " +
             std::to_string(m_miners.size()) + " miners with own listeners (needs " + std::to_string(needed) +
             "); using one shared loopback listener per port: a refused port resets instead of refusing";
    m_shared = true;
    // Shared mode still needs the reserve for its own sockets and connections; below it Start
    // fails.
    if (rl.rlim_cur < kReserveFds) {
        *error = "descriptor limit " + std::to_string(rl.rlim_cur) + " is too low";
        return false;
    }
    return true;
}

bool Engine::OpenListeners(std::string *error)
{
    if (m_shared && (!OpenSharedListener(Port::Json, error) || !OpenSharedListener(Port::Service, error)))
        return false;
    // Runs in shared mode too, because OpenListener sets each miner's portUp even when it opens no
    // socket. Only the JSON and service ports are opened here.
    for (size_t i = 0; i < m_miners.size(); ++i) {
        if (!OpenListener(int(i), Port::Json, error) || !OpenListener(int(i), Port::Service, error))
            return false;
    }
    return true;
}

bool Engine::OpenDatagramSocket(std::string *error)
{
    // An empty address leaves the farm without a datagram listener.
    if (config.datagramAddress.empty())
        return true;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    if (!ToSockaddr(config.datagramAddress, config.datagramPort, sa) ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *error = "cannot receive datagrams on " + config.datagramAddress + ":" +
                 std::to_string(config.datagramPort) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    Add(Handle::Udp, fd, -1, Port::Json);
    return true;
}

bool Engine::OpenControlSocket(std::string *error)
{
    if (config.controlSocketPath.empty())
        return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL in sun_path.
    if (config.controlSocketPath.size() >= sizeof sa.sun_path) {
        *error = "control socket path too long";
        ::close(fd);
        return false;
    }
    std::strcpy(sa.sun_path, config.controlSocketPath.c_str());
    ::unlink(sa.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        *error = "cannot open control socket " + config.controlSocketPath + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    Add(Handle::ControlListen, fd, -1, Port::Json);
    return true;
}

bool Engine::OpenListener(int miner, Port port, std::string *error)
{
    Miner &m = m_miners[size_t(miner)];
    int p = int(port);
    // A refused port gets no listener at all, so the kernel refuses connections to it; portUp is
    // set true first and taken back here.
    m.portUp[p] = true;
    if (m.faults[p] == Fault::Refuse) {
        m.portUp[p] = false;
        return true;
    }
    // In shared mode only the transfer port gets its own listener; the others are served by the
    // shared ones.
    if (m_shared && port != Port::Transfer)
        return true;
    // Reopening an open port does nothing.
    if (m.listenFd[p] >= 0)
        return true;
    sockaddr_in sa{};
    if (!ToSockaddr(m.spec.address, PortNumber(port), sa)) {
        // Callers may pass a null error; then failures are only reported by the return value.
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
        // A port that failed to bind is not logically up.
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
    // Cleared even in shared mode, where it alone makes Accept reset new connections to the port.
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
    // Bound to the wildcard address but tied to the lo device, so it takes connections for any
    // loopback address a miner uses.
    ToSockaddr("0.0.0.0", PortNumber(port), sa);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 4096) != 0) {
        *error = "cannot listen on loopback port " + std::to_string(PortNumber(port)) + ": " +
                 std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Indexed by port; only JSON and service have shared listeners.
    m_sharedId[int(port)] = Add(Handle::Listen, fd, -1, port).id;
    return true;
}

void Engine::Accept(Handle &listener)
{
    while (true) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Accepts until accept4 fails, which for the non-blocking listener includes an empty
        // queue.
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
            // On a shared listener the local address of the accepted socket is the miner address
            // the client dialled.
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
    // A Close fault accepts the connection and drops it at once, before any handle exists.
    if (fault == Fault::Close) {
        ::close(fd);
        return;
    }
    Handle &h = Add(Handle::Conn, fd, miner, port);
    if (port == Port::Transfer) {
        // The transfer expects the size announced by the pending update and hashes the bytes as
        // they arrive.
        h.expected = m.pendingUpdateSize;
        h.md5 = Md5New();
        Record(miner, port, "transfer", std::to_string(h.expected), {});
        // Without a pending update, or with size zero, the transfer is logged and then closed.
        if (h.expected == 0 || m.pendingUpdateConn == 0) {
            Close(h.id);
            return;
        }
    }
    // Every accepted connection is closed if nothing moves its deadline within idleTimeoutMs.
    AtDeadline(h, config.idleTimeoutMs);
}

} // namespace minersim
