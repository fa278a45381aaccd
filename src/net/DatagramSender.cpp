/*
 * Owns one broadcast-capable UDP socket plus a target address and port, all under one mutex. Open
 * binds the socket, SetTarget stores a checked address, and Send parses that address again and
 * sends one datagram to it.
 */
#include "net/DatagramSender.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

DatagramSender::~DatagramSender()
{
    Close();
}

bool DatagramSender::Open(const std::string &localAddress)
{
    MutexLock lock(m_mutex);
    // Opening a sender that is already open changes nothing, even when a different local address
    // is passed.
    if (m_socket >= 0)
        return true;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // An empty local address leaves the zeroed INADDR_ANY in place, and port 0 lets the system
    // pick the source port.
    if (!localAddress.empty() && inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        // errno is saved because close may overwrite the error that the caller reads.
        int error = errno;
        close(sock);
        errno = error;
        return false;
    }
    m_socket = sock;
    return true;
}

void DatagramSender::Close()
{
    MutexLock lock(m_mutex);
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

bool DatagramSender::IsOpen() const
{
    MutexLock lock(m_mutex);
    return m_socket >= 0;
}

bool DatagramSender::SetTarget(const std::string &address, uint16_t port)
{
    in_addr parsed{};
    // Checked before the lock is taken; an address that does not parse leaves the previous target
    // in place.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    MutexLock lock(m_mutex);
    m_targetAddress = address;
    m_targetPort = port;
    return true;
}

std::string DatagramSender::TargetAddress() const
{
    MutexLock lock(m_mutex);
    return m_targetAddress;
}

uint16_t DatagramSender::TargetPort() const
{
    MutexLock lock(m_mutex);
    return m_targetPort;
}

ssize_t DatagramSender::Send(const DeviceDatagram &datagram)
{
    // Held across sendto, so Close cannot close the descriptor in the middle of a send.
    MutexLock lock(m_mutex);
    if (m_socket < 0) {
        errno = EBADF;
        return -1;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(m_targetPort);
    inet_pton(AF_INET, m_targetAddress.c_str(), &target.sin_addr);
    return sendto(m_socket, datagram.bytes.data(), datagram.bytes.size(), 0,
                  reinterpret_cast<sockaddr *>(&target), sizeof target);
}
