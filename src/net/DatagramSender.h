#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "core/ThreadSafety.h"
#include "net/DeviceDatagram.h"

// The program's UDP socket for device datagrams. It sends to 255.255.255.255:6667 unless
// a target is set; tests and demos point it at a loopback address so no packet leaves
// the machine. Thread-safe; sends are short and never block for long.
class DatagramSender {
public:
    DatagramSender() = default;
    ~DatagramSender();
    DatagramSender(const DatagramSender &) = delete;
    DatagramSender &operator=(const DatagramSender &) = delete;

    // Opens the socket with broadcasting allowed, bound to the local address (empty for
    // any) and a port of the system's choice. False (errno kept) on failure.
    bool Open(const std::string &localAddress = {});
    void Close();
    bool IsOpen() const;

    // The destination of later sends; false for an address that is not dotted-decimal IPv4.
    bool SetTarget(const std::string &address, uint16_t port);
    std::string TargetAddress() const;
    uint16_t TargetPort() const;

    // One sendto; returns its result (bytes sent, or -1 with errno set).
    ssize_t Send(const DeviceDatagram &datagram);

private:
    mutable Mutex m_mutex;
    int m_socket GUARDED_BY(m_mutex) = -1;
    std::string m_targetAddress GUARDED_BY(m_mutex) = "255.255.255.255";
    uint16_t m_targetPort GUARDED_BY(m_mutex) = kDatagramPort;
};
