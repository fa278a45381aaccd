#pragma once

// Small helpers shared by the engine's source files: clocks, addresses, MD5 and the
// garbage text of the fault mode. Internal to the simulator.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace minersim {

constexpr size_t kHeadBytes = 32; // request bytes kept in the event log
constexpr int kReserveFds = 256;

int64_t NowMs();
int64_t UnixSeconds();
bool ToSockaddr(const std::string &address, uint16_t port, sockaddr_in &sa);
void *Md5New();
std::string Md5Final(void *ctx);
void Md5Free(void *&ctx);
std::string Garbage(size_t n);

} // namespace minersim
