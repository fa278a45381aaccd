/*
 * Runs farmpilot-cli listen as a child process with its standard output and error on pipes, and
 * sends it hand-built UDP report datagrams over loopback. The tests check the lines the command
 * prints, a zero exit after SIGINT, and the exit codes for a busy port and for bad arguments.
 * CliProcess forks and execs the CLI. WaitForText gathers pipe output until a needle appears, Wait
 * or Signal reap the child and record its status, and the destructor kills a child that was never
 * reaped.
 */
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/DeviceDatagram.h"
#include "net/WireBytes.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// farmpilot-cli with its standard output and error on pipes; killed when still running
// at the end of the test.
class CliProcess {
public:
    // The pipes are close-on-exec so their ends do not survive into the executed CLI; the copies
    // dup2 makes onto descriptors 1 and 2 do not keep that flag.
    explicit CliProcess(const std::vector<std::string> &arguments)
    {
        int out[2];
        int err[2];
        // If pipe creation fails, m_pid stays -1 and no child is started.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(FARMPILOT_CLI_PATH));
            for (const std::string &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            execv(FARMPILOT_CLI_PATH, argv.data());
            // If execv fails, the child exits at once instead of going on to run the parent's test
            // code.
            _exit(127);
        }
        // The parent closes its write ends, so read returns 0 once the child has exited and
        // nothing is left to read.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CliProcess()
    {
        // Only a child that was never reaped is killed, and it is then waited for so it does not
        // linger as a zombie.
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }
    // Reads from the pipe until `needle` has appeared or the deadline has passed.
    bool WaitForText(bool standardError, const std::string &needle,
                     std::chrono::milliseconds deadline = 5000ms)
    {
        // Text accumulates across calls, so a later call also finds needles that an earlier read
        // already took in.
        std::string &text = standardError ? m_errText : m_outText;
        const int fd = standardError ? m_err : m_out;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (text.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            // A poll time-out or interruption just loops back, and the deadline check ends the
            // wait.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // End of file or a read error ends the wait, and the result then depends only on text
            // already gathered.
            if (n <= 0)
                return text.find(needle) != std::string::npos;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int Signal(int signal)
    {
        kill(m_pid, signal);
        return Wait();
    }
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        // A signal death is reported as 128 plus the signal number, so an exit by SIGINT can be
        // told apart from a kill by it.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }
    const std::string &Out() const { return m_outText; }
    const std::string &Err() const { return m_errText; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = -1;
    std::string m_outText;
    std::string m_errText;
};

// Binding to port 0 lets the kernel choose a free port; the socket returned in holder keeps it
// taken until the caller closes it.
uint16_t FreeUdpPort(int &holder)
{
    holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(holder, reinterpret_cast<sockaddr *>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(holder, reinterpret_cast<sockaddr *>(&local), &length);
    return ntohs(local.sin_port);
}

void SendReport(uint16_t port, uint16_t subCode, uint32_t result)
{
    // The report is 256 bytes, zero apart from the fields written below, with every number
    // little-endian.
    std::vector<uint8_t> bytes(256, 0);
    wire::PutLittleEndian32(bytes.data(), kDatagramMagic);
    wire::PutLittleEndian32(bytes.data() + 4, 6);
    // The MAC goes in as twelve text characters, without a terminator.
    std::memcpy(bytes.data() + 8, "AABBCCDDEEFF", 12);
    wire::PutLittleEndian16(bytes.data() + 46, subCode);
    wire::PutLittleEndian32(bytes.data() + 48, result);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
    close(s);
}

TEST(ListenCommandTest, PrintsReportLinesUntilInterrupted)
{
    int holder = -1;
    const uint16_t port = FreeUdpPort(holder);
    // The port is released before the CLI starts so that the CLI can bind it.
    close(holder);
    CliProcess cli({"listen", "--port", std::to_string(port)});
    // The CLI announces on standard error that it is listening before any report is sent.
    ASSERT_TRUE(cli.WaitForText(true, "listening")) << cli.Err();
    SendReport(port, 4, 1);
    SendReport(port, 7, 0);
    ASSERT_TRUE(cli.WaitForText(false, "矿池配置失败\n")) << cli.Out();
    // Each report yields exactly one line, in the order the reports were sent.
    EXPECT_EQ(cli.Out(), "升级AABBCCDDEEFF成功\n矿池配置失败\n");
    // SIGINT is expected to end the CLI with exit code 0, not as a signal death.
    EXPECT_EQ(cli.Signal(SIGINT), 0);
}

TEST(ListenCommandTest, PortInUseAndBadArgumentsFail)
{
    int holder = -1;
    const uint16_t port = FreeUdpPort(holder);
    // holder still has the port bound, so the CLI's bind fails.
    CliProcess busy({"listen", "--port", std::to_string(port)});
    EXPECT_EQ(busy.Wait(), 1);
    // The message is still in the pipe after the child has exited, so it can be read after Wait.
    EXPECT_TRUE(busy.WaitForText(true, "监听端口绑定失败，请确认其他tovanix工具已关闭！")) << busy.Err();
    close(holder);

    // Zero, a port above 65535, a non-number and an empty value are all rejected as argument
    // errors.
    for (const char *bad : {"0", "65536", "port", ""}) {
        CliProcess cli({"listen", "--port", bad});
        EXPECT_EQ(cli.Wait(), 2) << bad;
    }
    CliProcess extra({"listen", "now"});
    EXPECT_EQ(extra.Wait(), 2);
}

} // namespace
