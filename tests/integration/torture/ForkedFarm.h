#pragma once

#include <string>

#include <sys/types.h>

#include "minersim/Farm.h"

// A simulated farm in a child process, so that the faults armed in the test process
// never reach the miners' side of a connection. The child ends when this object goes,
// and also when the test process dies.
class ForkedFarm {
public:
    ForkedFarm() = default;
    ~ForkedFarm();
    ForkedFarm(const ForkedFarm &) = delete;
    ForkedFarm &operator=(const ForkedFarm &) = delete;

    // Call while the test process runs no other thread. True once every miner listens.
    bool Start(const minersim::FarmConfig &config, std::string &error);
    void Stop();

private:
    pid_t m_child = -1;
    int m_stopPipe = -1; // the child's stop signal is the end of this pipe
};
