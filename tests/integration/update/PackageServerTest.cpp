/*
 * Tests the package file server. Each test starts a PackageServer on its own loopback address,
 * points it at a file written into the sandbox, and checks what simulated miners and raw TCP
 * clients receive. Connect and Request are blocking-socket helpers. Request sends one request
 * line, then collects bytes until the server closes, a byte limit is reached or a deadline passes,
 * and records which of these happened. ClosedLines counts operation-log entries equal to
 * kClosedLine, which is how the tests tell that a connection has ended. StartServer must run
 * before SetServedFile or any request, since both use m_server and m_address.
 */
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UpdateFarm.h"
#include "listener/PackageServer.h"

namespace {

// The exact text, CRLF included, that ClosedLines matches against non-debug operation-log entries.
constexpr const char *kClosedLine = "升级文件上传成功，请等待升级\r\n";

// Returns a connected IPv4 stream socket that the caller must close, or -1 when connect fails.
int Connect(const std::string &address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// closedByServer is set only when recv reported 0 or an error. A loop that ends on the byte limit
// or the deadline leaves it false.
struct Fetched {
    std::string bytes;
    bool closedByServer = false;
};

// Sends one request line and reads until the server closes, or until `enough` bytes
// arrived (then this side closes), or 5 s pass.
Fetched Request(const std::string &address, uint16_t port, const std::string &line, size_t enough = SIZE_MAX,
                std::chrono::milliseconds wait = std::chrono::seconds(5))
{
    Fetched result;
    const int fd = Connect(address, port);
    if (fd < 0)
        return result;
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    // One 64 KiB recv per poll wakeup.
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + wait;
    // With the default enough of SIZE_MAX, only the peer's close or the deadline ends this loop.
    while (result.bytes.size() < enough && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so the deadline is checked again even when no data arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An orderly close (0) and a reset (-1) both count as the server ending the connection.
        if (n <= 0) {
            result.closedByServer = true;
            break;
        }
        result.bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    return result;
}

class PackageServerTest : public UpdateFarm {
protected:
    // waitMs and idleWaits go straight into PackageServerConfig. For example, 100 and 20 give the
    // two seconds without progress used by the idle test. m_address is set only if Start
    // succeeded.
    void StartServer(const std::string &address, int waitMs = 1000, int idleWaits = 180)
    {
        PackageServerConfig config;
        config.address = address;
        config.waitMs = waitMs;
        config.idleWaits = idleWaits;
        m_server = std::make_unique<PackageServer>(m_log);
        ASSERT_TRUE(m_server->Start(config, m_prompt));
        m_address = address;
    }

    int ClosedLines() const
    {
        int count = 0;
        for (const auto &line : m_log.Lines())
            count += line.text == kClosedLine && !line.debug;
        return count;
    }

    std::string m_address;
    std::unique_ptr<PackageServer> m_server; // declared after the farm: stops first
};

TEST_F(PackageServerTest, MinersFetchTheWholePackageOrFromAnOffset)
{
    StartFarm({Miner("127.162.1.1"), Miner("127.162.1.2"), Miner("127.162.1.3")});
    StartServer("127.162.1.200");
    const std::string bytes = PackageBytes("1", 20u << 20);
    m_dir.Write("fw.bin", bytes);
    m_server->SetServedFile(m_dir.File("fw.bin"));

    struct Row {
        const char *miner;
        uint64_t offset;
    };
    // Offsets: 0, 0x10000 (65536, exactly one chunk boundary) and 0x10 (16, inside the first
    // chunk). Each miner asks for the rest of the file from its offset.
    const Row rows[] = {{"127.162.1.1", 0}, {"127.162.1.2", 0x10000}, {"127.162.1.3", 0x10}};
    for (const Row &row : rows)
        ASSERT_TRUE(m_farm->FetchPackage(row.miner, m_address, kPackageServerPort, row.offset,
                                         bytes.size() - row.offset));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.miner);
        // The miner's byte count must reach 20971520 minus its offset within 15 s. Only then is
        // the MD5 of that suffix compared.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return m_farm->View(row.miner)->fetchedBytes == bytes.size() - row.offset; },
            std::chrono::seconds(15)));
        EXPECT_EQ(m_farm->View(row.miner)->fetchedMd5Hex,
                  MD5::Hex(MD5::Of(std::string_view(bytes).substr(row.offset))));
    }
    // Each transfer ends when its miner closes, with the line in the operation log.
    ASSERT_TRUE(testsupport::WaitFor([&] { return ClosedLines() == 3; }));
    // completed counts the three downloads that the miners closed.
    EXPECT_EQ(m_server->GetStats().completed, 3u);

    // A first chunk runs to the next 64 KiB boundary only.
    const Fetched first = Request(m_address, kPackageServerPort, "1:1:m:96:10", 65536 - 16);
    // The request's offset field is hex: "10" is 16. So exactly 65536 - 16 = 65520 bytes, file
    // positions 16 to 65535, are read before this side closes.
    ASSERT_GE(first.bytes.size(), 65536u - 16);
    EXPECT_TRUE(first.bytes.substr(0, 65536 - 16) == bytes.substr(16, 65536 - 16));
}

TEST_F(PackageServerTest, RefusedRequestsAndTheDirectoryCommand)
{
    StartServer("127.162.2.200");
    // Nothing chosen yet: every request is refused.
    Fetched nothing = Request(m_address, kPackageServerPort, "1:1:miner:96:0");
    // With no file chosen, the server closes at once and sends nothing.
    EXPECT_TRUE(nothing.closedByServer);
    EXPECT_TRUE(nothing.bytes.empty());

    const std::string bytes = PackageBytes("1", 100000);
    m_dir.Write("fw.bin", bytes);
    m_server->SetServedFile(m_dir.File("fw.bin"));
    // The refused requests are: a first field of 2, command 97, a missing offset, offset 0x186a1
    // (100001, one past the 100000-byte file), an empty line, garbage, and an offset too large for
    // 64 bits.
    const char *refused[] = {"2:1:miner:96:0",
                             "1:1:miner:97:0",
                             "1:1:miner:96",
                             "1:1:miner:96:186a1",
                             "",
                             "garbage",
                             "1:1:miner:96:1ffffffffffffffff"};
    for (const char *line : refused) {
        // An empty line would send nothing, so a single NUL byte is sent in its place.
        Fetched f = Request(m_address, kPackageServerPort, line[0] ? line : std::string(1, '\0'));
        EXPECT_TRUE(f.closedByServer) << line;
        EXPECT_TRUE(f.bytes.empty()) << line;
    }
    EXPECT_EQ(ClosedLines(), 0); // refusals write no line
    // 8 is the unserved request above plus the seven here.
    EXPECT_EQ(m_server->GetStats().refused, 8u);

    // 98 is accepted and closed at once without data; the line is still written.
    Fetched directory = Request(m_address, kPackageServerPort, "1:1:miner:98");
    // Command 98 takes no offset.
    EXPECT_TRUE(directory.closedByServer);
    EXPECT_TRUE(directory.bytes.empty());
    EXPECT_TRUE(testsupport::WaitFor([&] { return ClosedLines() == 1; }));

    // 352 counts as 96; an offset at the very end sends nothing and waits for the close.
    EXPECT_TRUE(Request(m_address, kPackageServerPort, "1:1:miner:352:0", bytes.size()).bytes == bytes);
    // Offset 0x186a0 is 100000, exactly the file size. Nothing is sent and the server keeps the
    // connection open, so Request ends on its 300 ms deadline with closedByServer false.
    const Fetched atEnd =
        Request(m_address, kPackageServerPort, "1:1:miner:96:186a0", 1, std::chrono::milliseconds(300));
    EXPECT_TRUE(atEnd.bytes.empty());
    EXPECT_FALSE(atEnd.closedByServer);

    // A peer that closes before its request gets the line too.
    ::close(Connect(m_address, kPackageServerPort));
    // The lines are: the directory request (1), the full 352 download closed by this side (2), the
    // at-end connection closed by Request (3), and this bare connect (4).
    EXPECT_TRUE(testsupport::WaitFor([&] { return ClosedLines() == 4; }));
}

TEST_F(PackageServerTest, IdlePeersAreDroppedWhileARealDownloadCompletes)
{
    StartFarm({Miner("127.162.3.1")});
    StartServer("127.162.3.200", 100, 20); // two seconds without progress
    const std::string bytes = PackageBytes("1", 3u << 20);
    m_dir.Write("fw.bin", bytes);
    m_server->SetServedFile(m_dir.File("fw.bin"));

    // The listen backlog is 5: peers connect five at a time, as the server accepts them,
    // so that no connect waits out a dropped SYN.
    std::vector<int> idle;
    // GetStats().accepted must reach 5, 10, …, 200 before the next batch of five connects.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(Connect(m_address, kPackageServerPort));
        if (i % 5 == 4) {
            ASSERT_TRUE(testsupport::WaitFor([&] { return m_server->GetStats().accepted == idle.size(); }));
        }
    }
    // One asks for the file and never reads it.
    const int stalled = Connect(m_address, kPackageServerPort);
    // A 4096-byte receive buffer lets the server's sends to this unread socket fill up quickly, so
    // its transfer stops making progress.
    int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string line = "1:1:stall:96:0";
    ::send(stalled, line.data(), line.size(), MSG_NOSIGNAL);

    // The real download runs while 201 other connections hold server slots.
    ASSERT_TRUE(m_farm->FetchPackage("127.162.3.1", m_address, kPackageServerPort, 0, bytes.size()));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return m_farm->View("127.162.3.1")->fetchedBytes == bytes.size(); }, std::chrono::seconds(10)));
    EXPECT_EQ(m_farm->View("127.162.3.1")->fetchedMd5Hex, MD5::Hex(MD5::Of(bytes)));

    // The idle and the stalled peers lose their connections.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            char c;
            // Passes as soon as recv stops reporting EAGAIN, that is, once data, end-of-file or an
            // error such as a reset shows up.
            return ::recv(stalled, &c, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return m_server->GetStats().failed == 1; }, std::chrono::seconds(10)));
    for (int fd : idle) {
        char c;
        // Each idle peer must see an orderly close (recv returns 0).
        EXPECT_TRUE(testsupport::WaitFor([&] { return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0; }));
        ::close(fd);
    }
    ::close(stalled);
}

TEST_F(PackageServerTest, StartUpMessagesAndCliServe)
{
    StartServer("127.162.4.200");
    PackageServer second(m_log);
    PackageServerConfig config;
    config.address = "127.162.4.200";
    // The first server already holds the port on this address, so Start fails and a single prompt
    // question is raised.
    EXPECT_FALSE(second.Start(config, m_prompt)); // the port is taken
    EXPECT_EQ(m_prompt.Questions(), std::vector<std::string>{"Bind TCP socket failed,please check it！"});
    // Frees the port before the CLI binds its own address.
    m_server->Stop();

    const std::string bytes = PackageBytes("1", 150000);
    m_dir.Write("fw.bin", bytes);
    m_dir.Write("config.ini", "");
    // The CLI serves until SIGINT.
    const std::string out = m_dir.File("serve.out");
    // The child sends its stdout to serve.out and runs the CLI. Exit code 126 marks a failed
    // redirect and 127 a failed exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::freopen(out.c_str(), "w", stdout) == nullptr)
            ::_exit(126);
        ::execl(FARMPILOT_CLI_PATH, FARMPILOT_CLI_PATH, "--config", m_dir.File("config.ini").c_str(), "serve",
                m_dir.File("fw.bin").c_str(), "--address", "127.162.4.201", "--report-port", "47123",
                nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    Fetched f;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        // Retried until the CLI is listening. Each try reads at most the full file or waits 500
        // ms.
        f = Request("127.162.4.201", 2425, "1:1:cli:96:0", bytes.size(), std::chrono::milliseconds(500));
        return f.bytes.size() == bytes.size();
    }));
    EXPECT_TRUE(f.bytes == bytes);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return m_dir.Read("serve.out").find("升级文件上传成功") != std::string::npos; }));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGINT is expected to end the serve command with exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(m_dir.Read("serve.out").find("升级文件上传成功，请等待升级"), std::string::npos);
    // serve with a file that does not exist exits with 2.
    EXPECT_EQ(RunCli(m_dir, "serve " + m_dir.File("missing")).exitCode, 2);
}

} // namespace
