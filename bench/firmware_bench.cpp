// Firmware transfer speed on loopback, ratios measured in one run:
//  1. Pushing a 64 MiB package: StreamPackage (64 KiB chunks through 8 MiB views) against
//     one sendfile() of the whole file, both into the same discarding receiver; then one
//     whole UpdateOneDevice to a simulated miner (which digests what it receives).
//  2. 50 peers fetching the 64 MiB package at once from the package file server against
//     nginx serving the same file over HTTP (started here on a loopback port with a
//     configuration of our own, when /usr/sbin/nginx exists). Both are read by the same
//     client threads, which only count the bytes.
// Loopback only: 127.164.x.y.
//
// usage: bench_firmware_bench [--mib N]

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/Reporting.h"
#include "listener/PackageServer.h"
#include "minersim/Farm.h"
#include "update/PackageCheck.h"
#include "update/UpdateTransfer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every question with Ok at once, so nothing in the update or the server start waits for a
// person.
class NullPrompt final : public IPrompt {
public:
    Answer Ask(std::string_view, std::string_view, Buttons) override { return Answer::Ok; }
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Creates a listening TCP socket on a loopback address and exits the process on any bind or listen
// failure. SO_REUSEADDR lets the seven PushOnce calls rebind port 24250 right after the previous
// round closed its sockets.
int Listen(const char *address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return fd;
}

int Connect(const char *address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    // Retries up to 100 times, 20 ms apart (about 2 s), because the listener or nginx may not be
    // accepting yet; after that the process exits.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::perror("connect");
    std::exit(1);
}

// Accepts one connection and reads it to the end; returns the bytes read.
uint64_t Drain(int listener)
{
    // A read error ends the count just as an end of stream does, so a failed read shows up as a
    // short total.
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += uint64_t(n);
    ::close(fd);
    return total;
}

// Times one push of the whole package over loopback, using either plain sendfile calls or
// StreamPackage. The listener exists before connect, so the connection waits in its backlog, and
// the clock starts only after connect, so set-up is not counted.
double PushOnce(const char *address, uint16_t port, bool useSendfile, const UpdatePackage &package)
{
    const int listener = Listen(address, port);
    uint64_t received = 0;
    std::thread receiver([&] { received = Drain(listener); });
    const int fd = Connect(address, port);
    const auto start = Clock::now();
    if (useSendfile) {
        off_t offset = 0;
        // sendfile advances offset itself. A return of 0 or -1 stops the loop, and the shortfall
        // is then reported below.
        while (uint64_t(offset) < package.Size())
            if (::sendfile(fd, package.Descriptor(), &offset, package.Size() - uint64_t(offset)) <= 0)
                break;
    } else {
        NullLogSink log;
        StreamPackage(fd, package, log);
    }
    ::shutdown(fd, SHUT_WR);
    receiver.join();
    // Taken after the join, so the time covers the receiver reading the last byte, not just the
    // sender handing it to the kernel.
    const double seconds = Seconds(start);
    ::close(fd);
    ::close(listener);
    if (received != package.Size())
        std::fprintf(stderr, "short push: %llu bytes\n", static_cast<unsigned long long>(received));
    return seconds;
}

// `clients` threads each send `request` and count the bytes until the peer closes or
// `expected` bytes have arrived; returns the wall time for all of them.
double FetchAll(const char *address, uint16_t port, int clients, const std::string &request,
                uint64_t expected, std::atomic<int> &complete)
{
    std::vector<std::thread> threads;
    // The clock starts before any thread is made, so thread start-up and connect retries count
    // toward the total.
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            (void)i;
            const int fd = Connect(address, port);
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::vector<char> buffer(1 << 18);
            uint64_t total = 0;
            ssize_t n;
            // Stopping at expected lets a client end without waiting for a close; with UINT64_MAX
            // a client reads until the peer closes.
            while (total < expected && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
                total += uint64_t(n);
            if (total >= expected)
                complete.fetch_add(1);
            ::close(fd);
        });
    for (std::thread &t : threads)
        t.join();
    return Seconds(start);
}

// Writes an nginx configuration into dir that keeps the pid file, error log and every temp path
// inside dir. It then forks and runs nginx in the foreground, so the returned pid is the server
// itself and SIGTERM plus waitpid end it. Exit code 127 marks a failed exec in the child.
pid_t StartNginx(const std::filesystem::path &dir, const std::string &root, const char *address,
                 uint16_t port)
{
    const std::string conf = (dir / "nginx.conf").string();
    FILE *f = std::fopen(conf.c_str(), "w");
    std::fprintf(f,
                 "worker_processes 2;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                 "events { worker_connections 256; }\n"
                 "http { access_log off; sendfile on; tcp_nopush on;\n"
                 "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                 "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                 "  server { listen %s:%u backlog=128; root %s; } }\n",
                 dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
                 address, port, root.c_str());
    std::fclose(f);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t mib = 64;
    // Only a --mib followed by a value counts; a trailing --mib alone is ignored, and the last
    // pair wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
    const uint64_t size = mib << 20;
    // Named by the process id so concurrent runs do not share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fw-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The file name carries MakeNameCode's result for the plain name, placed between the version
    // and the extension.
    const std::string name = "fw_9.9.9-" + MakeNameCode("fw_9.9.9.tar.gz") + ".tar.gz";
    const std::string path = (dir / name).string();
    {
        // Each 1 MiB block starts with a text line and is padded with 'f'; writing mib blocks
        // makes the file exactly size bytes, 67,108,864 for 64.
        std::string block = "minersim-firmware 9.9.9\n";
        block.resize(1 << 20, 'f');
        FILE *f = std::fopen(path.c_str(), "wb");
        for (uint64_t i = 0; i < mib; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    UpdatePackage package;
    if (!package.OpenFile(path))
        return 1;

    // 1. Push.
    PushOnce("127.164.0.1", 24250, true, package); // warm the page cache
    // Takes the best of three rounds per method, alternating them so both meet the same cache and
    // socket state; 1e9 s is a start value any real time beats.
    double sendfileBest = 1e9, streamBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        sendfileBest = std::min(sendfileBest, PushOnce("127.164.0.1", 24250, true, package));
        streamBest = std::min(streamBest, PushOnce("127.164.0.1", 24250, false, package));
    }
    // Uses decimal megabytes, so 64 MiB is 67.1 MB. The ratio is sendfile time over StreamPackage
    // time: 0.02 s against 0.04 s prints 0.50, meaning StreamPackage ran at half the speed.
    const double mb = double(size) / 1e6;
    std::printf("push %llu MiB: sendfile %.0f MB/s, StreamPackage %.0f MB/s, ratio %.2f\n",
                static_cast<unsigned long long>(mib), mb / sendfileBest, mb / streamBest,
                sendfileBest / streamBest);

    {
        minersim::FarmConfig config;
        minersim::MinerSpec miner;
        miner.address = "127.164.2.1";
        miner.model = "QR-A3";
        config.miners.push_back(miner);
        config.reportPort = 0;
        config.idleTimeoutMs = 60000;
        minersim::Farm farm(config);
        // A farm that does not start or listen within 5 s skips this step without a message.
        if (farm.Start() && farm.WaitListening(std::chrono::seconds(5))) {
            NullLogSink log;
            NullPrompt prompt;
            UpdateContext context{NetContext{log, prompt, 0}};
            context.timeoutMs = 1000;
            context.updateTimeoutSeconds = 60;
            const auto start = Clock::now();
            const bool ok = UpdateOneDevice(context, "127.164.2.1", package, 1);
            // The max keeps the rate finite when the whole update took 1 s or less, because the
            // divisor never drops below 1 ms.
            const double seconds = Seconds(start);
            // One second of it is the wait for an early refusal, which this miner never sends.
            std::printf(
                "UpdateOneDevice to a simulated miner: %s in %.2f s (%.0f MB/s after the 1 s refusal wait; "
                "the miner digests every byte)\n",
                ok ? "success" : "FAILED", seconds, mb / std::max(seconds - 1.0, 1e-3));
        }
    }

    // 2. Fifty peers at once.
    const int clients = 50;
    NullLogSink log;
    NullPrompt prompt;
    PackageServer server(log);
    PackageServerConfig config;
    config.address = "127.164.0.2";
    if (!server.Start(config, prompt))
        return 1;
    server.SetServedFile(path);
    std::atomic<int> ours{0};
    // Each peer stops after size bytes, so ours counts the peers that received the whole file.
    const double ourSeconds =
        FetchAll("127.164.0.2", kPackageServerPort, clients, "1:1:bench:96:0", size, ours);
    server.Stop();
    std::printf("%d peers x %llu MiB from the package server: %.2f s (%.0f MB/s total), %d complete\n",
                clients, static_cast<unsigned long long>(mib), ourSeconds, clients * mb / ourSeconds,
                ours.load());

    if (::access("/usr/sbin/nginx", X_OK) == 0) {
        const pid_t nginx = StartNginx(dir, dir.string(), "127.164.0.3", 18080);
        // A fixed 300 ms wait gives nginx time to bind, and Connect's retries cover a slower
        // start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // HTTP/1.0 without keep-alive makes nginx close after the body, which is what ends each
        // client's read.
        const std::string get = "GET /" + name + " HTTP/1.0\r\nHost: 127.164.0.3\r\n\r\n";
        std::atomic<int> theirs{0};
        // The HTTP head adds a few hundred bytes; reading to the close counts the whole body.
        const double nginxSeconds = FetchAll("127.164.0.3", 18080, clients, get, UINT64_MAX, theirs);
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
        // The last figure is package server time over nginx time; above 1 means the package server
        // was slower.
        std::printf(
            "%d peers x %llu MiB from nginx: %.2f s (%.0f MB/s total); package server / nginx time %.2f\n",
            clients, static_cast<unsigned long long>(mib), nginxSeconds, clients * mb / nginxSeconds,
            ourSeconds / nginxSeconds);
    } else {
        std::printf("nginx not found: no comparison\n");
    }
    package.Close();
    std::filesystem::remove_all(dir);
    return 0;
}
