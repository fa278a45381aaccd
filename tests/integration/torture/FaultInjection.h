#pragma once

// A countdown that makes the n-th system call or allocation of a code path fail, as a
// real one can: the connection refused, the peer gone, the disk full, memory exhausted.
// Only the torture binary has it: its link redirects the library's calls of connect,
// socket, poll, send, recv, write, fsync and rename to the wrappers here
// (-Wl,--wrap=...), and it replaces operator new. Nothing fails until a test arms it.

#include <cstdint>
#include <string>

namespace faults {

enum class Call : unsigned {
    Socket = 1u << 0,
    Connect = 1u << 1,
    Poll = 1u << 2,
    Send = 1u << 3,
    Recv = 1u << 4,
    Write = 1u << 5,
    Fsync = 1u << 6,
    Rename = 1u << 7,
    Alloc = 1u << 8,
};

constexpr unsigned kSystemCalls = unsigned(Call::Socket) | unsigned(Call::Connect) | unsigned(Call::Poll) |
                                  unsigned(Call::Send) | unsigned(Call::Recv) | unsigned(Call::Write) |
                                  unsigned(Call::Fsync) | unsigned(Call::Rename);
constexpr unsigned kAllocations = unsigned(Call::Alloc);

const char *CallName(Call call);

struct Outcome {
    std::uint64_t seen = 0; // matching calls made
    bool fired = false;     // the n-th call came and failed
    Call call = Call::Alloc;
};

// What the next window arms: the calls of the kinds in `mask` are counted on every
// thread that is not suspended, and the n-th of them fails (n = 0: none fails, the
// calls are only counted).
void Plan(unsigned mask, std::uint64_t n);

// Arms the planned fault while it lives: it spans the calls into the code under test,
// and the test's own set-up and checks stay outside.
class Window {
public:
    Window();
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
};

// What happened in the last window that closed.
Outcome LastWindow();

// Exempts the calling thread while it lives: the test's own bookkeeping (recording a
// log line) is no part of the path under test.
class Suspend {
public:
    Suspend();
    ~Suspend();
    Suspend(const Suspend &) = delete;
    Suspend &operator=(const Suspend &) = delete;

private:
    bool m_was;
};

} // namespace faults
