#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "net/DeviceDatagram.h"

// The report port: 6667 unless FARMPILOT_REPORT_PORT or a front-end option says
// otherwise, so that test runs and a second program can listen side by side.
constexpr uint16_t kDefaultReportPort = 6667;
constexpr const char *kReportPortVariable = "FARMPILOT_REPORT_PORT";
constexpr int kReportReceiveTimeoutMs = 2000;

// Parses a port text (1..65535, or 0 for a port of the system's choice); false when it
// is not one.
bool ParseReportPort(const char *text, uint16_t &port);
// The port from FARMPILOT_REPORT_PORT, or 6667 when it is unset or unusable.
uint16_t ReportPortFromEnvironment();

enum class ReportSocketResult { Opened, SocketFailed, BindFailed };

// The UDP socket the receiver listens on, bound to all local addresses. Open and Close
// belong to the owner's thread; Receive to the receiver thread; Wake to any thread.
class ReportSocket {
public:
    ReportSocket() = default;
    ~ReportSocket();
    ReportSocket(const ReportSocket &) = delete;
    ReportSocket &operator=(const ReportSocket &) = delete;

    // Binds the port (0: the system chooses) and sets the 2000 ms receive time-out.
    // `timeoutSet` tells whether the time-out could be set.
    ReportSocketResult Open(uint16_t port, bool &timeoutSet);
    void Close();
    bool IsOpen() const { return m_socket >= 0; }
    uint16_t Port() const; // the bound port

    // One datagram into `buffer`, at most 512 bytes of it (a longer one is cut); the
    // received length, or -1 on time-out or error.
    ssize_t Receive(uint8_t (&buffer)[kDatagramBufferSize]);
    // Makes a blocked Receive return at once, and every later one too: the stop of the
    // receiver does not wait out the time-out.
    void Wake();

private:
    int m_socket = -1;
    std::atomic<bool> m_woken{false};
};
