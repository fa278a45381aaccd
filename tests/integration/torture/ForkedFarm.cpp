/*
 * Runs the simulated farm in a forked child and talks to it through two pipes. The child writes
 * one byte, 'r' once every miner listens and 'x' otherwise, and then blocks reading the stop pipe.
 * Stop closes the parent's end of that pipe, which the child reads as end of file, and reaps the
 * child.
 */
#include "ForkedFarm.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This never returns. _exit skips the atexit handlers and static destructors of the test process
// that fork copied, and the inner block ends the Farm before that.
[[noreturn]] void RunChild(const minersim::FarmConfig &config, int readyFd, int stopFd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char status = 'x';
    {
        minersim::Farm farm(config);
        std::string error;
        if (farm.Start(&error) && farm.WaitListening(std::chrono::seconds(10)))
            status = 'r';
        (void)!::write(readyFd, &status, 1);
        ::close(readyFd);
        if (status == 'r') {
            char byte;
            while (::read(stopFd, &byte, 1) > 0) {
            }
        }
        farm.Stop();
    }
    ::_exit(status == 'r' ? 0 : 1);
}

} // namespace

ForkedFarm::~ForkedFarm()
{
    Stop();
}

bool ForkedFarm::Start(const minersim::FarmConfig &config, std::string &error)
{
    int ready[2];
    int stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    m_child = ::fork();
    if (m_child == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        RunChild(config, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    m_stopPipe = stop[1];
    if (m_child < 0) {
        ::close(ready[0]);
        error = "fork failed";
        return false;
    }
    pollfd entry{ready[0], POLLIN, 0};
    char status = 0;
    // The parent waits up to 15 s, longer than the child's 10 s wait for listening, so a slow
    // start still delivers its byte.
    bool ok = ::poll(&entry, 1, 15000) == 1 && ::read(ready[0], &status, 1) == 1 && status == 'r';
    ::close(ready[0]);
    if (!ok) {
        error = "the simulated farm did not start";
        Stop();
    }
    return ok;
}

void ForkedFarm::Stop()
{
    if (m_stopPipe >= 0)
        ::close(m_stopPipe);
    m_stopPipe = -1;
    if (m_child > 0) {
        int status = 0;
        // waitpid is retried when a signal interrupts it. The fields end at -1, so a second Stop,
        // such as the destructor's, does nothing.
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_child = -1;
}
