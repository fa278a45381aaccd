#include "listener/ReportSocket.h"

#include <cerrno>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

bool ParseReportPort(const char *text, uint16_t &port)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

uint16_t ReportPortFromEnvironment()
{
    uint16_t port = kDefaultReportPort;
    if (!ParseReportPort(std::getenv(kReportPortVariable), port))
        return kDefaultReportPort;
    return port;
}

ReportSocket::~ReportSocket()
{
    Close();
}

ReportSocketResult ReportSocket::Open(uint16_t port, bool &timeoutSet)
{
    Close();
    m_woken.store(false);
    timeoutSet = false;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return ReportSocketResult::SocketFailed;
    // No address reuse: a port that another program holds must fail here, so the
    // operator learns that reports go elsewhere.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(sock);
        return ReportSocketResult::BindFailed;
    }
    timeval timeout{};
    timeout.tv_sec = kReportReceiveTimeoutMs / 1000;
    timeout.tv_usec = (kReportReceiveTimeoutMs % 1000) * 1000;
    timeoutSet = setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
    m_socket = sock;
    return ReportSocketResult::Opened;
}

void ReportSocket::Close()
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

uint16_t ReportSocket::Port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_socket < 0 || getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

ssize_t ReportSocket::Receive(uint8_t (&buffer)[kDatagramBufferSize])
{
    if (m_woken.load())
        return -1;
    const ssize_t received = recv(m_socket, buffer, sizeof buffer, 0);
    // After Wake the socket reads as shut down; that is no datagram.
    if (m_woken.load())
        return -1;
    return received;
}

void ReportSocket::Wake()
{
    m_woken.store(true);
    // Shutting down the read side wakes a receive blocked on this socket (Linux does this
    // for unconnected datagram sockets too, though it reports ENOTCONN).
    if (m_socket >= 0)
        shutdown(m_socket, SHUT_RD);
}
