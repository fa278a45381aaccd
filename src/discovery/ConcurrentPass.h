#pragma once

#include <functional>

// Runs work(0) .. work(count - 1) on up to `width` threads at once and returns when all
// have ended. The end-of-scan passes talk to every listed miner in turn; one silent miner
// costs seconds of receive time-out, so they run side by side, each index on its own.
void RunConcurrently(int count, int width, const std::function<void(int index)> &work);
