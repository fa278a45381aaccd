/*
 * Tests FanOut and JobRunner. FanOut runs a callback once for each index from 0 to count-1 on a
 * bounded number of threads and hands out no more indices after a stop. JobRunner starts named
 * jobs on their own threads, sharing the log, prompt and progress sinks it was built with.
 * Concurrency measures how many callbacks overlap. WaitingPrompt blocks the way a shown box does,
 * until its stop token fires. Tests hold a job inside the runner with promises or WaitFor polling
 * while they check the registry, then release it and wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/JobRunner.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

// Counts the threads inside work at once and the highest count seen.
struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    void Enter()
    {
        // The compare-exchange loop raises peak to the new count. On failure compare_exchange_weak
        // reloads seen, so the loop ends once peak is at least now, even if another thread raised
        // it higher meanwhile.
        int now = ++inside;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave() { --inside; }
};

TEST(FanOutTest, RunsEveryIndexOnceWithinTheWidth)
{
    struct Case {
        int count, width;
    } cases[] = {{0, 4}, {1, 4}, {7, 1}, {50, 8}, {10, 100}, {5, 0}};
    for (const Case &c : cases) {
        std::mutex mutex;
        std::multiset<int> seen;
        Concurrency concurrency;
        int ran = FanOut(std::stop_token{}, c.count, c.width, [&](int index) {
            concurrency.Enter();
            // The sleep keeps each call inside long enough for overlapping calls to be counted, so
            // an unhonoured width shows up in peak.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(mutex);
                seen.insert(index);
            }
            concurrency.Leave();
        });
        EXPECT_EQ(ran, c.count) << c.count << " over " << c.width;
        ASSERT_EQ(static_cast<int>(seen.size()), c.count) << c.count << " over " << c.width;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(seen.count(i), 1u) << "index " << i << " of " << c.count;
        EXPECT_LE(concurrency.peak.load(), std::max(c.width, 1)) << c.count << " over " << c.width;
    }
}

TEST(FanOutTest, AStopHandsOutNoFurtherIndex)
{
    std::stop_source stop;
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread fan([&] {
        FanOut(stop.get_token(), 1000, 4, [&](int) {
            ++started;
            // Each call blocks on the shared future, so once started reaches 4 the width's worth
            // of indices are in flight and no call has returned.
            released.wait();
        });
    });
    ASSERT_TRUE(WaitFor([&] { return started.load() == 4; }));
    stop.request_stop();
    // The release comes only after the stop, so by the time the four blocked calls return, no
    // further index may be handed out.
    release.set_value();
    fan.join();
    // The four running when the stop came finished; nothing else started.
    EXPECT_EQ(started.load(), 4);
}

TEST(FanOutTest, AStopDuringTheStaggeredStartEndsItEarly)
{
    std::stop_source stop;
    std::atomic<int> ran{0};
    auto begin = std::chrono::steady_clock::now();
    std::thread fan([&] {
        FanOut(stop.get_token(), 100, FanOutOptions{100, 200ms}, [&](int) {
            ++ran;
            // Each call stays busy until the stop (at most 20 s), so free threads are never what
            // limits the starts; only the pause between starts does.
            testsupport::WaitFor([&] { return stop.stop_requested(); }, 20s);
        });
    });
    ASSERT_TRUE(WaitFor([&] { return ran.load() >= 1; }));
    stop.request_stop();
    fan.join();
    // 99 starts 200 ms apart would take 20 s; the stop cuts the pause short.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_LT(ran.load(), 100);
}

// A prompt that blocks until its question is answered or the wait is stopped, the way a
// box shown to a person does.
class WaitingPrompt final : public IPrompt {
public:
    using IPrompt::Ask;
    Answer Ask(std::string_view text, std::string_view caption, Buttons buttons) override
    {
        return AskUntilStopped(text, caption, buttons, {});
    }
    std::atomic<int> asked{0};

protected:
    Answer AskUntilStopped(std::string_view, std::string_view, Buttons buttons, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        ++asked;
        // The predicate is always false, so only a stop request on the token ends this wait. asked
        // therefore counts only questions that actually waited.
        m_wake.wait(lock, stop, [] { return false; });
        // The tests expect No for YesNo and Cancel for OkCancel, the refusing answer for each set
        // of buttons.
        return NegativeAnswer(buttons);
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
};

// The sinks are fixture members, so they are built before and destroyed after any runner a test
// body creates.
class JobRunnerTest : public ::testing::Test {
protected:
    testsupport::RecordingLogSink m_log;
    WaitingPrompt m_prompt;
    NullProgress m_progress;
};

TEST_F(JobRunnerTest, AJobRunsWithItsSinksAndLeavesTheRegistryBeforeItsHandler)
{
    JobRunner runner(m_log, m_prompt, m_progress);
    std::promise<void> go;
    std::shared_future<void> proceed = go.get_future().share();
    std::atomic<bool> runningInHandler{true};
    JobRunner::Options options;
    // The handler reads IsRunning for its own kind. The test expects false, so the job must leave
    // the registry before onFinished runs.
    options.onFinished = [&] { runningInHandler = runner.IsRunning("scan"); };
    JobRunner::StartResult started = runner.Start(
        "scan",
        [&](const JobContext &job) {
            proceed.wait();
            // Writes through the job's log sink, which is the fixture's m_log, read back after
            // Wait.
            job.log.AppendLogLine("hello\r\n", false);
        },
        options);
    ASSERT_TRUE(started.Started());
    EXPECT_TRUE(runner.IsRunning(started.id));
    EXPECT_TRUE(runner.IsRunning("scan"));
    EXPECT_FALSE(runner.IsRunning("update"));
    go.set_value();
    runner.Wait(started.id);
    EXPECT_FALSE(runner.IsRunning(started.id));
    EXPECT_FALSE(runningInHandler.load());
    EXPECT_EQ(m_log.LogText(), "hello\r\n");
    EXPECT_EQ(runner.RunningCount(), 0);
}

TEST_F(JobRunnerTest, AnExclusiveKindRefusesASecondStartUntilTheFirstEnds)
{
    JobRunner runner(m_log, m_prompt, m_progress);
    std::promise<void> go;
    std::shared_future<void> proceed = go.get_future().share();
    JobRunner::Options exclusive;
    exclusive.exclusive = true;
    auto first = runner.Start(
        "update", [&](const JobContext &) { proceed.wait(); }, exclusive);
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(runner
                  .Start(
                      "update", [](const JobContext &) {}, exclusive)
                  .status,
              JobRunner::StartStatus::AlreadyRunning);
    // Other kinds, and starts that do not ask for exclusion, still run.
    auto other = runner.Start(
        "scan", [](const JobContext &) {}, exclusive);
    EXPECT_TRUE(other.Started());
    go.set_value();
    runner.Wait(first.id);
    // Once Wait has returned for the first job, its kind is free and a new exclusive "update"
    // starts.
    EXPECT_TRUE(runner
                    .Start(
                        "update", [](const JobContext &) {}, exclusive)
                    .Started());
    runner.WaitAll();
    EXPECT_EQ(runner.RunningCount(), 0);
}

TEST_F(JobRunnerTest, StoppingAJobWakesItsWaitingQuestion)
{
    JobRunner runner(m_log, m_prompt, m_progress);
    std::atomic<int> answer{-1};
    auto job = runner.Start("ops", [&](const JobContext &context) {
        // The question blocks inside WaitingPrompt until RequestStop fires the job's token; answer
        // starts at -1 so a missing answer stays distinguishable.
        answer = static_cast<int>(context.Ask("Go on?", "FarmPilot", IPrompt::Buttons::YesNo));
    });
    ASSERT_TRUE(job.Started());
    ASSERT_TRUE(WaitFor([&] { return m_prompt.asked.load() == 1; }));
    runner.RequestStop(job.id);
    runner.Wait(job.id);
    EXPECT_EQ(answer.load(), static_cast<int>(IPrompt::Answer::No));
    // A question asked after the stop shows nothing and answers at once.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(m_prompt.Ask("again?", "FarmPilot", IPrompt::Buttons::OkCancel, stopped.get_token()),
              IPrompt::Answer::Cancel);
    EXPECT_EQ(m_prompt.asked.load(), 1);
}

TEST_F(JobRunnerTest, ShutdownStopsAndJoinsEveryJobAndRefusesNewOnes)
{
    // Held by pointer so the test can destroy the runner explicitly after Shutdown, while the
    // fixture sinks still live.
    auto runner = std::make_unique<JobRunner>(m_log, m_prompt, m_progress);
    std::atomic<int> ended{0};
    std::atomic<bool> chainedStart{true};
    for (int i = 0; i < 3; ++i) {
        JobRunner::Options options;
        options.onFinished = [&] {
            // Every finishing job tries to chain a new start during Shutdown; chainedStart starts
            // true, and ending false shows the start was refused.
            chainedStart = runner->Start("next", [](const JobContext &) {}).Started();
        };
        ASSERT_TRUE(runner
                        ->Start(
                            "wait",
                            [&](const JobContext &job) {
                                std::mutex mutex;
                                std::condition_variable_any never;
                                std::unique_lock lock(mutex);
                                // Only job.stop ends this wait and only Shutdown requests it here,
                                // so ended reaches 3 only if Shutdown stops and joins every job.
                                never.wait(lock, job.stop, [] { return false; });
                                ++ended;
                            },
                            options)
                        .Started());
    }
    runner->Shutdown();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_FALSE(chainedStart.load());
    EXPECT_EQ(runner->RunningCount(), 0);
    runner.reset();
}

TEST_F(JobRunnerTest, AJobThatThrowsIsLoggedAndEnds)
{
    JobRunner runner(m_log, m_prompt, m_progress);
    // The exception's message must reach the log sink, and the job must still leave the registry.
    auto job = runner.Start("bad", [](const JobContext &) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(job.Started());
    runner.Wait(job.id);
    EXPECT_TRUE(m_log.Contains("boom"));
    EXPECT_FALSE(runner.IsRunning("bad"));
}

TEST_F(JobRunnerTest, WaitingFromTheJobItselfReturnsAtOnce)
{
    JobRunner runner(m_log, m_prompt, m_progress);
    std::atomic<bool> returned{false};
    JobRunner::JobId self = JobRunner::kNoJob;
    std::promise<JobRunner::JobId> idPromise;
    std::shared_future<JobRunner::JobId> id = idPromise.get_future().share();
    auto job = runner.Start("self", [&](const JobContext &) {
        // The id comes through a promise because the body may run before Start returns it. Waiting
        // on its own id, or on all jobs, from inside the job must return rather than wait for
        // itself.
        runner.Wait(id.get());
        runner.WaitAll();
        returned = true;
    });
    self = job.id;
    idPromise.set_value(self);
    runner.Wait(self);
    EXPECT_TRUE(returned.load());
}

} // namespace
