#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawPeer.h"
#include "net/Stream.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

struct StreamFixture : ::testing::Test {
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    NetContext context{log, prompt};
};

// Connects plain clients until the listener's queue is full, so a further SYN goes
// unanswered: a silent address that stays on loopback.
std::vector<int> FillBacklog(int port, const char *address)
{
    std::vector<int> held;
    testsupport::RecordingLogSink quiet;
    testsupport::ScriptedPrompt prompt;
    NetContext context{quiet, prompt};
    for (int i = 0; i < 16; ++i) {
        int socket = -1;
        if (Stream_Connect(context, socket, address, port, ConnectTimeout::FromMilliseconds(100)) < 0)
            break;
        held.push_back(socket);
    }
    return held;
}

TEST_F(StreamFixture, ConnectsAndExchangesBytes)
{
    RawPeer peer("127.88.0.1", 0, [](int client) {
        std::string request = rawpeer::ReadBytes(client, 5);
        rawpeer::WriteAll(client, "got:" + request);
    });
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.0.1", peer.Port(),
                             ConnectTimeout::FromMilliseconds(500)),
              0);
    ASSERT_TRUE(socket.IsOpen());
    EXPECT_EQ(Stream_Send(context, socket.Get(), "hello", 5), 5);

    // The receive stays inside its capacity and adds no terminator.
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    ssize_t got = Stream_Recv(context, 2000, socket.Get(), buffer, 4);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 8), "got:xxxx");
    EXPECT_TRUE(prompt.Questions().empty());
}

TEST_F(StreamFixture, PortZeroReachesServicePort)
{
    // A simulated farm may already hold 4350 on the loopback interface; it then serves as
    // the listener, and the peer's port tells where the connection went.
    std::unique_ptr<RawPeer> owned;
    try {
        owned = std::make_unique<RawPeer>("127.88.0.2", kServicePort, [](int) {});
    } catch (const std::exception &) {
    }
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.0.2", 0, ConnectTimeout::FromMilliseconds(500)),
              0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getpeername(socket.Get(), reinterpret_cast<sockaddr *>(&peer), &length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), kServicePort);
}

TEST_F(StreamFixture, RefusedConnectFailsWithSelectTimeoutLine)
{
    int port = 0;
    {
        RawPeer closed("127.88.0.3", 0, [](int) {});
        port = closed.Port();
    }
    int socket = 1234;
    EXPECT_EQ(Stream_Connect(context, socket, "127.88.0.3", port, ConnectTimeout::FromMilliseconds(500)), -1);
    EXPECT_EQ(socket, -1);
    std::string debug = log.DebugText();
    EXPECT_NE(debug.find("last error 111 select timeout (ECONNREFUSED) for 127.88.0.3!!\r\n"),
              std::string::npos)
        << debug;
}

TEST_F(StreamFixture, SilentAddressFailsWithinTimeout)
{
    RawPeer silent(
        "127.88.0.4", 0, [](int) {}, 0, false);
    std::vector<int> held = FillBacklog(silent.Port(), "127.88.0.4");
    ASSERT_FALSE(held.empty());

    int socket = 1234;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Stream_Connect(context, socket, "127.88.0.4", silent.Port(), ConnectTimeout::FromMilliseconds(300)),
        -1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(socket, -1);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3000ms); // bounded by our wait, not the system's connect time-out
    EXPECT_NE(log.DebugText().find("select timeout"), std::string::npos) << log.DebugText();
    EXPECT_NE(log.DebugText().find("ETIMEDOUT"), std::string::npos);
    for (int s : held)
        close(s);
}

TEST_F(StreamFixture, MalformedAddressIsRefusedNotBroadcast)
{
    for (const char *address : {"", "127.88.0.300", "host.example", "1.2.3"}) {
        int socket = 1234;
        EXPECT_EQ(Stream_Connect(context, socket, address, 4029, ConnectTimeout::FromMilliseconds(100)), -1)
            << address;
        EXPECT_EQ(socket, -1) << address;
    }
    EXPECT_NE(log.DebugText().find("bad address"), std::string::npos);
}

TEST_F(StreamFixture, SendToVanishedPeerReturnsErrorWithoutSignal)
{
    // The peer resets only after the first byte: a reset straight after accept can reach
    // the client before its connect has been judged, and the connect then fails instead.
    RawPeer peer("127.88.0.5", 0, [](int client) {
        rawpeer::ReadBytes(client, 1);
        rawpeer::ResetOnClose(client);
    });
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.0.5", peer.Port(),
                             ConnectTimeout::FromMilliseconds(500)),
              0)
        << log.DebugText();
    ASSERT_EQ(Stream_Send(context, socket.Get(), "x", 1), 1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return peer.Accepted() == 1; }));
    std::string block(65536, 'a');
    ssize_t result = 0;
    // Sends fail once the peer's reset arrives, which on a loaded machine can take a while;
    // a SIGPIPE on the way would end the test binary.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        result = Stream_Send(context, socket.Get(), block.data(), block.size());
        return result < 0;
    }));
    EXPECT_LT(result, 0);
}

TEST_F(StreamFixture, RecvTimesOutOnSilentPeer)
{
    RawPeer peer("127.88.0.6", 0, [](int client) { rawpeer::WaitForClose(client); });
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.0.6", peer.Port(),
                             ConnectTimeout::FromMilliseconds(500)),
              0);
    char buffer[16];
    EXPECT_LT(Stream_Recv(context, 100, socket.Get(), buffer, sizeof buffer), 0);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST_F(StreamFixture, TimeOptionFailureAsksTheOperator)
{
    int notASocket[2];
    ASSERT_EQ(pipe(notASocket), 0);
    EXPECT_FALSE(Stream_SetRecvTimeout(context, notASocket[0], 100));
    ASSERT_EQ(prompt.Questions().size(), 1u);
    EXPECT_NE(prompt.Questions()[0].find("setsockopt error"), std::string::npos);
    close(notASocket[0]);
    close(notASocket[1]);
}

} // namespace
