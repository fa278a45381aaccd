#pragma once

// Loopback clients of the tests' own, written from the byte tables, so the simulator is
// checked against the protocol and not against FarmPilot's builders.

#include <cstdint>
#include <string>

namespace rawclient {

// Connects (blocking, 2 s receive time-out); -1 on failure.
int Connect(const std::string &address, uint16_t port);
bool SendAll(int fd, const std::string &bytes);
// Reads until the peer closes or the time-out passes.
std::string ReadAll(int fd, int timeoutMs = 2000);
// One request on its own connection; the reply as received up to the close.
std::string Exchange(const std::string &address, uint16_t port, const std::string &request,
                     int timeoutMs = 2000);

std::string JsonRequest(const std::string &command, const std::string &parameter = "");
// A 1044-byte service request: big-endian head, little-endian text length.
std::string ServiceRequest(uint32_t code, const std::string &text = "");
std::string UpdateRequest(uint64_t size, uint16_t major, uint16_t minor, uint16_t build, uint16_t rev);

uint32_t Le32(const std::string &bytes, size_t offset);
uint16_t Le16(const std::string &bytes, size_t offset);
std::string Text(const std::string &bytes, size_t offset); // NUL-terminated

// A UDP socket bound to address:port receiving datagrams (1 s time-out); -1 on failure.
int BindUdp(const std::string &address, uint16_t port);
std::string ReceiveDatagram(int fd, int timeoutMs = 2000);
bool SendDatagram(const std::string &address, uint16_t port, const std::string &bytes);

} // namespace rawclient
