/*
 * Counts the calls of the planned kinds made while a Window is open, and makes the n-th of them
 * fail, both for the wrapped system calls and for operator new. Plan stores the kinds and n. A
 * Window resets the count and arms it, and its destructor copies the count and the failed kind
 * into the outcome that LastWindow returns. Each wrapper and allocator asks Hit whether it is the
 * call to fail. The state is process-wide, so the calls of every thread share one count, except on
 * a thread inside a Suspend, which is neither counted nor failed.
 */
#include "FaultInjection.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace faults {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<unsigned> g_mask{0};
// This is the n of the current plan. A value of 0 never matches, since the numbers handed out
// start at 1.
std::atomic<std::uint64_t> g_target{0};
std::atomic<std::uint64_t> g_seen{0};
std::atomic<bool> g_fired{false};
std::atomic<unsigned> g_firedCall{0};
// The flag is per thread, so a Suspend on one thread leaves the path's other threads counted.
thread_local bool t_suspended = false;
// This is not atomic: only the destructor of Window writes it, and LastWindow reads it after the
// window has closed.
Outcome g_last;

// True when this call is the one to fail. Allocates nothing: operator new calls it.
bool Hit(Call call)
{
    if (!g_armed.load(std::memory_order_acquire) || t_suspended ||
        (g_mask.load(std::memory_order_relaxed) & unsigned(call)) == 0)
        return false;
    // fetch_add gives each counted call its own number, so across threads only one call gets n.
    // For example, with n = 3 the third counted call fails and every later one goes through.
    std::uint64_t number = g_seen.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != g_target.load(std::memory_order_relaxed))
        return false;
    // The kind is stored before the release store of g_fired, so the destructor's acquire load
    // that sees fired also sees the kind.
    g_firedCall.store(unsigned(call), std::memory_order_relaxed);
    g_fired.store(true, std::memory_order_release);
    return true;
}

} // namespace

const char *CallName(Call call)
{
    switch (call) {
    case Call::Socket:
        return "socket";
    case Call::Connect:
        return "connect";
    case Call::Poll:
        return "poll";
    case Call::Send:
        return "send";
    case Call::Recv:
        return "recv";
    case Call::Write:
        return "write";
    case Call::Fsync:
        return "fsync";
    case Call::Rename:
        return "rename";
    case Call::Alloc:
        return "allocation";
    }
    return "?";
}

void Plan(unsigned mask, std::uint64_t n)
{
    g_mask.store(mask);
    g_target.store(n);
}

Window::Window()
{
    // The count and the fired flag restart with each window, while Plan's kinds and n carry over.
    // The release store of g_armed publishes all of them to the threads that Hit runs on.
    g_seen.store(0);
    g_fired.store(false);
    g_armed.store(true, std::memory_order_release);
}

Window::~Window()
{
    // Disarming comes first, so calls made while the outcome is copied are neither counted nor
    // failed.
    g_armed.store(false, std::memory_order_release);
    g_last.seen = g_seen.load();
    g_last.fired = g_fired.load(std::memory_order_acquire);
    g_last.call = Call(g_firedCall.load());
}

Outcome LastWindow()
{
    return g_last;
}

// The previous flag is saved, so a nested Suspend restores it instead of clearing it early.
Suspend::Suspend() : m_was(t_suspended)
{
    t_suspended = true;
}

Suspend::~Suspend()
{
    t_suspended = m_was;
}

} // namespace faults

// The wrappers: each fails the way the system reports that step failing.
extern "C" {
int __real_socket(int domain, int type, int protocol);
int __real_connect(int fd, const sockaddr *address, socklen_t length);
int __real_poll(pollfd *fds, nfds_t count, int timeout);
ssize_t __real_send(int fd, const void *buffer, size_t length, int flags);
ssize_t __real_recv(int fd, void *buffer, size_t length, int flags);
ssize_t __real_write(int fd, const void *buffer, size_t length);
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);

// A faulted call never reaches its __real_ function, so no descriptor, socket or file is touched.
int __wrap_socket(int domain, int type, int protocol)
{
    if (faults::Hit(faults::Call::Socket)) {
        errno = EMFILE;
        return -1;
    }
    return __real_socket(domain, type, protocol);
}

int __wrap_connect(int fd, const sockaddr *address, socklen_t length)
{
    if (faults::Hit(faults::Call::Connect)) {
        errno = ECONNREFUSED;
        return -1;
    }
    return __real_connect(fd, address, length);
}

int __wrap_poll(pollfd *fds, nfds_t count, int timeout)
{
    if (faults::Hit(faults::Call::Poll)) {
        errno = ENOMEM;
        return -1;
    }
    return __real_poll(fds, count, timeout);
}

ssize_t __wrap_send(int fd, const void *buffer, size_t length, int flags)
{
    if (faults::Hit(faults::Call::Send)) {
        errno = ECONNRESET;
        return -1;
    }
    return __real_send(fd, buffer, length, flags);
}

ssize_t __wrap_recv(int fd, void *buffer, size_t length, int flags)
{
    if (faults::Hit(faults::Call::Recv)) {
        errno = ECONNRESET;
        return -1;
    }
    return __real_recv(fd, buffer, length, flags);
}

ssize_t __wrap_write(int fd, const void *buffer, size_t length)
{
    if (faults::Hit(faults::Call::Write)) {
        errno = ENOSPC;
        return -1;
    }
    return __real_write(fd, buffer, length);
}

int __wrap_fsync(int fd)
{
    if (faults::Hit(faults::Call::Fsync)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char *from, const char *to)
{
    if (faults::Hit(faults::Call::Rename)) {
        errno = ENOSPC;
        return -1;
    }
    return __real_rename(from, to);
}
}

// Every allocation of the process goes through these, the sanitizers' included when
// they are linked: malloc underneath keeps LeakSanitizer's view of the heap whole.
namespace {

void *Allocate(std::size_t size)
{
    // The fault comes before malloc, so a failed allocation leaves nothing to free.
    if (faults::Hit(faults::Call::Alloc))
        throw std::bad_alloc();
    // A zero size is raised to 1, so the result is a distinct non-null pointer, as operator new
    // requires.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (faults::Hit(faults::Call::Alloc))
        throw std::bad_alloc();
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign takes only powers of two that are multiples of sizeof(void *). A request for
    // 4 on a 64-bit build is raised to 8.
    if (align < sizeof(void *))
        align = sizeof(void *);
    void *p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0)
        throw std::bad_alloc();
    return p;
}

} // namespace

void *operator new(std::size_t size)
{
    return Allocate(size);
}

void *operator new[](std::size_t size)
{
    return Allocate(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // The nothrow forms report an injected fault the way they report a real shortage, as a null
    // pointer.
    try {
        return Allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

// Every form frees with std::free, which takes memory from both malloc and posix_memalign. The
// size and alignment arguments go unused.
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
