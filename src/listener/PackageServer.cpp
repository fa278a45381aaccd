/*
 * Serves one package file over TCP. A server thread polls the listening socket, the sockets that
 * have connected but not yet sent a request, and two eventfds; each request that parses becomes a
 * Transfer with its own thread, which sends the file from the requested offset through 8 MiB
 * read-only mappings. A transfer thread never frees itself: it queues its socket with PostClose
 * and signals the wake eventfd, and the server thread then joins it, counts the result and logs
 * the closing line. The stop eventfd is written once and never drained, so the server thread and
 * every transfer thread see it at their next poll.
 */
#include "listener/PackageServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "listener/PackageRequest.h"

namespace {

// Written to the operation log when a pending peer closes before asking and whenever a transfer is
// closed.
constexpr const char *kClosedLine = "升级文件上传成功，请等待升级\r\n";
// The mapping window; as a multiple of kChunk it keeps any chunk from crossing a window edge.
constexpr uint64_t kView = 8u << 20;
// Sends are cut at 64 KiB boundaries: from offset 70000 the next chunk is at most 65536 - 70000 %
// 65536 = 61072 bytes, and later chunks are aligned.
constexpr uint64_t kChunk = 65536;
constexpr int kSendBufferWanted = 262144;
constexpr int kBacklog = 5;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Signal(int eventFd)
{
    uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Reads the counter back to zero, so several Signal calls before one poll wake the server thread
// once; m_closed still holds every socket.
void Drain(int eventFd)
{
    uint64_t value = 0;
    while (::read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// The largest send buffer up to 256 KiB that the system accepts.
void GrowSendBuffer(int socket)
{
    // Tries 262144, then 131072, 65536 and so on down to 1, keeping the first size that setsockopt
    // accepts; if none is accepted the system default stays.
    for (int size = kSendBufferWanted; size > 0; size /= 2)
        if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0)
            return;
}

} // namespace

// CloseTransfer counts only Sent as completed; every other status counts as failed.
enum class TransferStatus { Directory = 0, Ready = 6, Sent = 8, Failed = 9 };

// One connection after its request: owns the socket, the open file, the current mapping and the
// thread, all released by the destructor.
struct PackageServer::Transfer {
    PackageServer *server = nullptr;
    int socket = -1;
    int file = -1;
    bool directory = false;
    uint8_t command = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    const uint8_t *view = nullptr;
    // File offset of the first mapped byte, always a multiple of kView.
    uint64_t viewStart = 0;
    size_t viewLength = 0;
    TransferStatus status = TransferStatus::Ready;
    PackageRequest request;
    std::thread thread;

    ~Transfer()
    {
        if (thread.joinable())
            thread.join();
        // The thread is joined first, since it reads through the mapping and the socket until it
        // returns.
        ReleaseView();
        if (file >= 0)
            ::close(file);
        if (socket >= 0)
            ::close(socket);
    }

    void ReleaseView()
    {
        if (view)
            ::munmap(const_cast<uint8_t *>(view), viewLength);
        view = nullptr;
        viewLength = 0;
    }

    // Maps the 8 MiB window that holds `at`; false when it cannot be mapped.
    bool MapViewAt(uint64_t at)
    {
        ReleaseView();
        // Example: for at = 9,000,000 and a 10,000,000-byte file, viewStart is 8,388,608 and
        // viewLength 1,611,392. Callers pass at below size.
        viewStart = at / kView * kView;
        const uint64_t rest = size - viewStart;
        viewLength = size_t(rest < kView ? rest : kView);
        void *data = ::mmap(nullptr, viewLength, PROT_READ, MAP_SHARED, file, off_t(viewStart));
        if (data == MAP_FAILED) {
            view = nullptr;
            viewLength = 0;
            return false;
        }
        view = static_cast<const uint8_t *>(data);
        return true;
    }

    bool Run(int waitMs, int idleWaits, int stopFd);
};

bool PackageServer::Transfer::Run(int waitMs, int idleWaits, int stopFd)
{
    // Directory requests and directory targets send nothing and end at once with false.
    if (command == kPackageCommandDirectory || directory)
        return false;
    // An empty file has no mapping; the transfer ends with true.
    if (size == 0)
        return true;
    // With offset equal to size nothing is sent; the loop only waits for the peer to send or
    // close.
    bool sending = offset < size;
    int idle = 0;
    while (true) {
        pollfd fds[2] = {{socket, short(sending ? POLLOUT : POLLIN), 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        // A time-out is a wait without progress; with the defaults, 180 waits of 1000 ms end a
        // stalled transfer after three minutes, and any readiness resets the count.
        if (ready == 0) {
            if (++idle >= idleWaits)
                return false;
            continue;
        }
        idle = 0;
        if (!sending) {
            // After the last byte, data or an orderly close from the peer (recv returning 0) ends
            // the transfer with true; only an error makes it false.
            char tail[4];
            const ssize_t n = ::recv(socket, tail, sizeof tail, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return n >= 0;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
        const uint64_t toBoundary = kChunk - offset % kChunk;
        const uint64_t remaining = size - offset;
        const size_t chunk = size_t(toBoundary < remaining ? toBoundary : remaining);
        // The window mapped for offset always contains it, so offset - viewStart stays below
        // viewLength; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        const ssize_t n = ::send(socket, view + (offset - viewStart), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return false;
        offset += uint64_t(n);
        if (offset >= size) {
            status = TransferStatus::Sent;
            sending = false;
            ReleaseView();
        } else if (offset % kView == 0 && !MapViewAt(offset)) {
            return false;
        }
    }
}

PackageServerConfig PackageServerConfigFromEnvironment()
{
    PackageServerConfig config;
    // An address that is not IPv4, or a port with trailing characters or outside 0 to 65535, is
    // ignored and the default stays.
    if (const char *address = std::getenv(kPackageAddressVariable); address && *address) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, address, &parsed) == 1)
            config.address = address;
    }
    if (const char *port = std::getenv(kPackagePortVariable); port && *port) {
        char *end = nullptr;
        const long value = std::strtol(port, &end, 10);
        if (*end == '\0' && value >= 0 && value <= 65535)
            config.port = uint16_t(value);
    }
    return config;
}

PackageServer::PackageServer(ILogSink &log) : m_log(log) {}

PackageServer::~PackageServer()
{
    Stop();
}

bool PackageServer::Start(const PackageServerConfig &config, IPrompt &prompt)
{
    // A running server keeps its current config; the new one is not applied.
    if (IsRunning())
        return true;
    m_config = config;
    // Raised to at least 1, so poll never gets a zero or negative time-out, a negative one meaning
    // to wait forever.
    if (m_config.waitMs < 1)
        m_config.waitMs = 1;
    if (m_config.idleWaits < 1)
        m_config.idleWaits = 1;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        prompt.Show("TCP socket creation failed,please check it！", "");
        return false;
    }
    // Address reuse goes before the bind on this system, or a restart within the
    // TIME_WAIT of the previous run's connections could not bind at all.
    const int on = 1;
    const bool reuse = ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.port);
    if (::inet_pton(AF_INET, config.address.c_str(), &address.sin_addr) != 1 ||
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        prompt.Show("Bind TCP socket failed,please check it！", "");
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    if (!reuse)
        prompt.Show("TCP socket reuse failed ，please check it", "");
    if (::listen(m_listen, kBacklog) != 0) {
        prompt.Show("TCP listen() failed please check it！", "");
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    // With port 0 the system chooses; getsockname gives the port actually bound, which Port()
    // reports.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&bound), &length);
    m_port.store(ntohs(bound.sin_port));
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0 || m_stop < 0) {
        prompt.Show("TCP socket WSAAsyncSelect failed ，please check it ！", "");
        Stop();
        return false;
    }
    try {
        m_thread = std::thread(&PackageServer::Run, this);
    } catch (const std::system_error &) {
        prompt.Show("TCP socket WSAAsyncSelect failed ，please check it ！", "");
        Stop();
        return false;
    }
    return true;
}

void PackageServer::Stop()
{
    // The stop eventfd stays readable from here on, so the server thread and every transfer thread
    // see it.
    if (m_stop >= 0)
        Signal(m_stop);
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, since the server thread polls these descriptors until it ends.
    for (int *fd : {&m_listen, &m_wake, &m_stop}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_port.store(0);
}

void PackageServer::SetServedFile(const std::string &path)
{
    MutexLock lock(m_mutex);
    m_servedFile = path;
}

std::string PackageServer::ServedFile() const
{
    MutexLock lock(m_mutex);
    return m_servedFile;
}

PackageServer::Stats PackageServer::GetStats() const
{
    MutexLock lock(m_mutex);
    return m_stats;
}

// Runs on a transfer thread after Run returns; the socket stays open until the server thread
// destroys the transfer, so a new accept cannot reuse its number while it waits in m_closed.
void PackageServer::PostClose(int socket)
{
    {
        MutexLock lock(m_mutex);
        m_closed.push_back(socket);
    }
    Signal(m_wake);
}

void PackageServer::Run()
{
    std::vector<pollfd> fds;
    const int64_t idleLimitMs = int64_t(m_config.waitMs) * m_config.idleWaits;
    while (true) {
        fds.clear();
        // The listener, wake and stop entries sit at indices 0, 1 and 2; pending sockets follow
        // from index 3.
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_stop, POLLIN, 0});
        for (const auto &[socket, since] : m_pending)
            fds.push_back({socket, POLLIN | POLLRDHUP, 0});
        const int ready = ::poll(fds.data(), fds.size(), m_config.waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        // A stop ends the loop before any other event is handled; FinishAll then joins the
        // transfers.
        if (fds[2].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN) {
            Drain(m_wake);
            std::vector<int> closed;
            {
                MutexLock lock(m_mutex);
                closed.swap(m_closed);
            }
            for (int socket : closed)
                CloseTransfer(socket);
        }
        // Runs before Accept, so a socket accepted in this round is first polled in the next;
        // HandleRequest may erase from m_pending while fds, a separate list, is walked.
        for (size_t i = 3; i < fds.size(); ++i)
            if (fds[i].revents)
                HandleRequest(fds[i].fd);
        if (fds[0].revents & POLLIN)
            Accept();
        // A peer that connects and never sends its request may not hold a socket for
        // ever: it gets the same time as a transfer that makes no progress.
        const int64_t now = NowMs();
        // Collected first because DropPending erases from the map being walked.
        std::vector<int> expired;
        for (const auto &[socket, since] : m_pending)
            if (now - since >= idleLimitMs)
                expired.push_back(socket);
        for (int socket : expired)
            DropPending(socket, false);
    }
    FinishAll();
}

void PackageServer::Accept()
{
    while (true) {
        const int socket = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0)
            return;
        GrowSendBuffer(socket);
        m_pending[socket] = NowMs();
        MutexLock lock(m_mutex);
        ++m_stats.accepted;
    }
}

void PackageServer::DropPending(int socket, bool peerClosed)
{
    m_pending.erase(socket);
    ::close(socket);
    if (peerClosed)
        m_log.AppendLogLine(kClosedLine, false);
}

void PackageServer::HandleRequest(int socket)
{
    uint8_t line[kPackageRequestMax + 1];
    // One receive only: a line split over several segments is parsed as far as it arrived.
    const ssize_t n = ::recv(socket, line, kPackageRequestMax, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n == 0) {
        DropPending(socket, true); // closed before it asked for anything
        return;
    }
    auto refuse = [&] {
        {
            MutexLock lock(m_mutex);
            ++m_stats.refused;
        }
        DropPending(socket, false);
    };
    PackageRequest request;
    if (n < 0 || !ParsePackageRequest(line, size_t(n), request)) {
        refuse();
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->server = this;
    transfer->command = request.command;
    transfer->offset = request.offset;
    transfer->request = std::move(request);
    // Read per request, so SetServedFile affects only later requests.
    const std::string path = ServedFile();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        refuse();
        return;
    }
    // A directory is served only to command 98; a regular file with command 98 gets a transfer
    // that Run ends at once with false.
    if (S_ISDIR(st.st_mode)) {
        if (transfer->command != kPackageCommandDirectory) {
            refuse();
            return;
        }
        transfer->directory = true;
        transfer->status = TransferStatus::Directory;
    } else if (transfer->command == kPackageCommandData) {
        // The opened file is checked again with fstat, since the path may have changed after stat;
        // the size comes from this check.
        transfer->file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat opened {};
        if (transfer->file < 0 || ::fstat(transfer->file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            refuse();
            return;
        }
        transfer->size = uint64_t(opened.st_size);
        // An offset equal to the size is accepted and sends nothing.
        if (transfer->offset > transfer->size) {
            refuse();
            return;
        }
        if (transfer->size > 0 && transfer->offset < transfer->size) {
            if (!transfer->MapViewAt(transfer->offset)) {
                refuse();
                return;
            }
            volatile uint8_t first = transfer->view[0];
            (void)first;
        }
    }
    // The socket now belongs to the transfer.
    m_pending.erase(socket);
    transfer->socket = socket;
    // The thread holds a raw pointer; the Transfer outlives it because CloseTransfer and the
    // destructor join the thread before freeing it.
    Transfer *raw = transfer.get();
    try {
        raw->thread = std::thread([this, raw] {
            const bool ok = raw->Run(m_config.waitMs, m_config.idleWaits, m_stop);
            if (!ok)
                raw->status = TransferStatus::Failed;
            else if (raw->status != TransferStatus::Directory)
                raw->status = TransferStatus::Sent;
            PostClose(raw->socket);
        });
    } catch (const std::system_error &) {
        transfer.reset(); // closes the socket
        MutexLock lock(m_mutex);
        ++m_stats.refused;
        return;
    }
    // The thread may post its close before this insert, but CloseTransfer runs only on this server
    // thread, so the entry exists by then.
    m_transfers[socket] = std::move(transfer);
}

void PackageServer::CloseTransfer(int socket)
{
    auto it = m_transfers.find(socket);
    if (it == m_transfers.end())
        return;
    // The entry is taken out before the join, and status is read after it, once the thread no
    // longer writes it.
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    m_transfers.erase(it);
    if (transfer->thread.joinable())
        transfer->thread.join();
    const bool ok = transfer->status == TransferStatus::Sent;
    transfer.reset();
    {
        MutexLock lock(m_mutex);
        ++(ok ? m_stats.completed : m_stats.failed);
    }
    m_log.AppendLogLine(kClosedLine, false);
}

void PackageServer::FinishAll()
{
    // No PostClose is needed here: each thread has seen the stop eventfd, and the destructors join
    // them and close their sockets without log lines.
    m_transfers.clear(); // each joins its thread, which has seen the stop
    for (const auto &[socket, since] : m_pending)
        ::close(socket);
    m_pending.clear();
    MutexLock lock(m_mutex);
    m_closed.clear();
}
