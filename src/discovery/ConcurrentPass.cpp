/*
 * Hands the work to FanOut with a default std::stop_token, which never reports a stop request.
 */
#include "discovery/ConcurrentPass.h"

#include "core/JobRunner.h"

void RunConcurrently(int count, int width, const std::function<void(int index)> &work)
{
    FanOut(std::stop_token{}, count, width, work);
}
