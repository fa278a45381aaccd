#pragma once

#include <atomic>

// The success and failure counts of an update run. The update worker resets and reads
// them for its summary; the report thread adds the verdicts that miners send in later.
// Both sides touch them from their own threads, so they are atomics.
struct RunCounts {
    std::atomic<int> success{0};
    std::atomic<int> failure{0};

    void Reset()
    {
        success.store(0);
        failure.store(0);
    }
};
