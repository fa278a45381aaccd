// Device communication costs: how closely a failed connect keeps to its time-out, and
// what one shell-command exchange costs alone and with 250 miners in parallel. Every
// peer is an in-bench miner on a 127.88.4.x loopback address.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/Reporting.h"
#include "net/ServiceExchange.h"

namespace {

// Answers Ok to every question, so no exchange waits on anyone.
class SilentPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view, std::string_view, Buttons) override { return Answer::Ok; }
};

// A miner that answers every shell command with status 200 and a short output.
class BenchMiner {
public:
    // The port is left at zero so the kernel picks one, and getsockname reads it back into m_port;
    // with serve false nothing ever accepts, so connections pile up in the backlog.
    BenchMiner(const std::string &address, int backlog, bool serve)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bind(m_listen, reinterpret_cast<sockaddr *>(&local), sizeof local);
        listen(m_listen, backlog);
        socklen_t length = sizeof local;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&local), &length);
        m_port = ntohs(local.sin_port);
        if (serve)
            m_thread = std::thread([this] { Serve(); });
    }
    // m_stop is set before the join, and Serve wakes from poll at least every 20 ms, so the
    // destructor waits at most about that long; the listener is closed only after the thread has
    // ended.
    ~BenchMiner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }

private:
    // Serves one client at a time: it reads until a whole kServicePacketSize request has arrived
    // or the peer closes or fails, then sends the fixed reply and closes the connection; the reply
    // bytes are built once, before the loop.
    void Serve()
    {
        std::string reply(kServiceReplySize, '\0');
        reply.replace(8, 3, "200");
        reply.replace(48, 3, "ok\n");
        std::vector<char> request(kServicePacketSize);
        while (!m_stop) {
            pollfd entry{m_listen, POLLIN, 0};
            // A time-out or a poll error just goes round again, so the stop flag is rechecked at
            // least every 20 ms.
            if (poll(&entry, 1, 20) <= 0)
                continue;
            int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            size_t got = 0;
            while (got < request.size()) {
                ssize_t n = recv(client, request.data() + got, request.size() - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE, which would
            // end the whole bench.
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_ConnectFailureOvershoot(benchmark::State &state)
{
    const int timeoutMs = static_cast<int>(state.range(0));
    NullLogSink log;
    SilentPrompt prompt;
    NetContext context{log, prompt};
    // A listener that never accepts, its queue filled: further SYNs go unanswered.
    BenchMiner silent("127.88.4.254", 0, false);
    // Up to eight connections are opened to the listener that never accepts and kept open to the
    // end; a failed connect ends the filling early. With the queue full, the timed connects below
    // get no answer and run to their time-out instead of being refused.
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        int s = -1;
        if (Stream_Connect(context, s, "127.88.4.254", silent.Port(), ConnectTimeout::FromMilliseconds(50)) <
            0)
            break;
        held.push_back(s);
    }
    double worstOvershoot = 0;
    for (auto _ : state) {
        int s = -1;
        auto start = std::chrono::steady_clock::now();
        int result = Stream_Connect(context, s, "127.88.4.254", silent.Port(),
                                    ConnectTimeout::FromMilliseconds(timeoutMs));
        double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (result >= 0)
            state.SkipWithError("the silent address answered");
        // Overshoot is elapsed minus requested time, the worst over all iterations; for example a
        // 100 ms time-out that took 112 ms gives 12.
        worstOvershoot = std::max(worstOvershoot, took - timeoutMs);
        // With UseManualTime this duration, in seconds, is the reported time instead of the loop's
        // own clock.
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["worst_overshoot_ms"] = worstOvershoot; // includes the 10 ms failure pause
    for (int s : held)
        close(s);
}
BENCHMARK(BM_ConnectFailureOvershoot)
    ->Arg(100)
    ->Arg(1500)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SequentialShellCommands(benchmark::State &state)
{
    NullLogSink log;
    SilentPrompt prompt;
    BenchMiner miner("127.88.4.1", 128, true);
    // The context is given the miner's port, so each exchange goes to this listener.
    NetContext context{log, prompt, miner.Port()};
    const int exchanges = 1000;
    for (auto _ : state) {
        int failures = 0;
        // An empty answer counts as a failed exchange; one failure marks the whole run as an
        // error.
        for (int i = 0; i < exchanges; ++i)
            failures += RunDeviceCommand(context, "127.88.4.1", "cat /root/error.txt").empty() ? 1 : 0;
        if (failures)
            state.SkipWithError("an exchange failed");
    }
    // kIsIterationInvariantRate multiplies by the iterations and divides by the elapsed time, and
    // kInvert turns that around, so the counter is time per exchange: 1000 exchanges in 0.5 s give
    // 0.5 ms.
    state.counters["per_exchange"] = benchmark::Counter(
        exchanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequentialShellCommands)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParallelShellCommands(benchmark::State &state)
{
    const int miners = 250;
    const int perMiner = 4; // 1000 exchanges in all
    NullLogSink log;
    SilentPrompt prompt;
    std::vector<std::unique_ptr<BenchMiner>> farm;
    for (int i = 0; i < miners; ++i)
        farm.push_back(std::make_unique<BenchMiner>("127.88.5." + std::to_string(i + 1), 16, true));
    for (auto _ : state) {
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < miners; ++i) {
            // One thread per miner, each with its own context and address; i is captured by value,
            // and failures is atomic because all threads add to it.
            workers.emplace_back([&, i] {
                NetContext context{log, prompt, farm[static_cast<size_t>(i)]->Port()};
                std::string address = "127.88.5." + std::to_string(i + 1);
                for (int k = 0; k < perMiner; ++k)
                    if (RunDeviceCommand(context, address, "cat /root/error.txt").empty())
                        ++failures;
            });
        }
        for (std::thread &t : workers)
            t.join();
        if (failures)
            state.SkipWithError("an exchange failed");
    }
    state.counters["per_exchange"] = benchmark::Counter(
        miners * perMiner, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// UseRealTime makes the rate use wall time, not the CPU time of the main thread, which mostly
// waits in join.
BENCHMARK(BM_ParallelShellCommands)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
