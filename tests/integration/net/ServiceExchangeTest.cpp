/*
 * Checks the service exchange functions byte for byte against RawPeer servers on loopback. Each
 * server gets its own 127.88.2.x address and a port the system picks, which Use copies into the
 * context. ReplyBytes builds a reply in the layout the tests assume, and HasLine finds a log line
 * by text, pane and highlight. The cases cover a command and its output, failures to connect or
 * receive, refused and empty commands, short and split replies, a silent peer, and log download
 * framing. A further test sends a datagram to a bound receiver.
 */
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawPeer.h"
#include "net/DatagramSender.h"
#include "net/ServiceExchange.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// The status text starts at byte 8 and the file length sits little-endian in bytes 44 to 47. The
// body starts at 48 and everything else stays zero. For example, fileLength 2500 (0x09C4) gives
// bytes C4 09 00 00 at 44.
std::string ReplyBytes(const std::string &status, const std::string &body = {}, uint32_t fileLength = 0)
{
    std::string reply(kServiceReplySize, '\0');
    reply.replace(8, status.size(), status);
    for (int i = 0; i < 4; ++i)
        reply[44 + static_cast<size_t>(i)] = static_cast<char>(fileLength >> (8 * i));
    reply.replace(48, body.size(), body);
    return reply;
}

// The exact line, in the pane and with the highlight the operator is meant to see.
bool HasLine(const testsupport::RecordingLogSink &log, const std::string &text, bool debugPane,
             bool highlight)
{
    for (const auto &line : log.Lines())
        if (line.text == text && line.debug == debugPane && line.highlight == highlight)
            return true;
    return false;
}

// The peers listen on ports of their own so that a simulated farm holding port 4350 on
// the loopback interface cannot collide with them; the context points the exchanges there.
struct ServiceFixture : ::testing::Test {
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    NetContext context{log, prompt};
    // Must be called before each exchange, because every peer listens on a port the system picked.
    void Use(const RawPeer &peer) { context.servicePort = peer.Port(); }
};

TEST_F(ServiceFixture, RunDeviceCommandReturnsOutput)
{
    std::string request;
    RawPeer peer("127.88.2.1", 0, [&](int client) {
        request = rawpeer::ReadBytes(client, kServicePacketSize);
        rawpeer::WriteAll(client, ReplyBytes("200", "bin\netc\n"));
    });
    Use(peer);
    EXPECT_EQ(RunDeviceCommand(context, "127.88.2.1", "ls"), "bin\netc\n");
    ASSERT_EQ(request.size(), kServicePacketSize);
    EXPECT_EQ(request[15], 4);
    // The four bytes from offset 16 carry 2 in little-endian order, the length of "ls", followed
    // by the command text.
    EXPECT_EQ(request.substr(16, 6), std::string("\2\0\0\0ls", 6));
}

TEST_F(ServiceFixture, RunDeviceCommandFailuresAreLoggedAndEmpty)
{
    // Nothing listens: the connect line.
    {
        RawPeer gone("127.88.2.2", 0, [](int) {});
        Use(gone);
    }
    // The peer was destroyed at the end of the block above, so nothing listens on its port when
    // the command runs.
    EXPECT_EQ(RunDeviceCommand(context, "127.88.2.2", "ls"), "");
    EXPECT_TRUE(HasLine(log, "127.88.2.2 connection failed\xEF\xBC\x8Cplease check it\r\n", true, true))
        << log.DebugText();

    // Reset right after the request: the receive line.
    RawPeer reset("127.88.2.3", 0, [](int client) {
        rawpeer::ReadBytes(client, kServicePacketSize);
        // The reset comes only after the whole request was read, so the failure shows in the
        // receive rather than in connect or send.
        rawpeer::ResetOnClose(client);
    });
    Use(reset);
    EXPECT_EQ(RunDeviceCommand(context, "127.88.2.3", "ls"), "");
    EXPECT_TRUE(HasLine(log, "127.88.2.3: function Stream_Recv() failure\r\n", true, true))
        << log.DebugText();

    // A status other than 200, or garbage: no output and no message.
    RawPeer refused("127.88.2.4", 0, [](int client) {
        rawpeer::ReadBytes(client, kServicePacketSize);
        rawpeer::WriteAll(client, ReplyBytes("500", "denied"));
    });
    Use(refused);
    EXPECT_EQ(RunDeviceCommand(context, "127.88.2.4", "ls"), "");

    // An empty command gives an empty result and the plain, non-highlighted log line checked
    // below.
    EXPECT_EQ(RunDeviceCommand(context, "127.88.2.4", ""), "");
    EXPECT_TRUE(HasLine(log, "No cmd setting up!\r\n", false, false)) << log.LogText();
}

TEST_F(ServiceFixture, ShortReplyIsNoReplyAndSplitReplyIsJoined)
{
    RawPeer shortPeer("127.88.2.5", 0, [](int client) {
        rawpeer::ReadBytes(client, kServicePacketSize);
        // Only the first 1071 bytes of a full reply are sent. The test expects the exchange to
        // report no failure while Replied() stays false.
        rawpeer::WriteAll(client, ReplyBytes("200").substr(0, 1071));
    });
    Use(shortPeer);
    ServiceExchangeResult result = ReadDeviceIdentity(context, "127.88.2.5", 500);
    EXPECT_EQ(result.failure, ServiceFailure::None);
    EXPECT_EQ(result.reply.received, 1071u);
    EXPECT_FALSE(result.Replied());

    RawPeer split("127.88.2.6", 0, [](int client) {
        rawpeer::ReadBytes(client, kServicePacketSize);
        // In the body, the name starts at offset 0, the MAC at 100, the version at 132 and the
        // running time at 164, each padded with zeros. The version's CRLF must be gone after
        // ParseDeviceIdentity.
        std::string body = std::string("miner-7") + std::string(93, '\0') + "a1b2c3d4e5f6";
        body.resize(132, '\0');
        body += "v2.1\r\n";
        body.resize(164, '\0');
        body += "3600";
        std::string reply = ReplyBytes("200", body);
        // The reply goes out in 300-byte pieces 10 ms apart, so the receive has to join several
        // reads into one reply.
        for (size_t at = 0; at < reply.size(); at += 300) {
            rawpeer::WriteAll(client, reply.substr(at, 300));
            std::this_thread::sleep_for(10ms);
        }
    });
    Use(split);
    result = ReadDeviceIdentity(context, "127.88.2.6", 500);
    ASSERT_TRUE(result.Replied());
    DeviceIdentity id = ParseDeviceIdentity(result.reply);
    EXPECT_EQ(id.name, "miner-7");
    EXPECT_EQ(id.mac, "a1b2c3d4e5f6");
    EXPECT_EQ(id.version, "v2.1");
    EXPECT_EQ(id.runningTime, "3600");
}

TEST_F(ServiceFixture, SilentPeerEndsAtTheReceiveTimeout)
{
    RawPeer silent("127.88.2.7", 0, [](int client) { rawpeer::WaitForClose(client); });
    Use(silent);
    auto start = std::chrono::steady_clock::now();
    ServiceExchangeResult result =
        ServiceExchange(context, "127.88.2.7", *BuildServicePlainPacket(ServiceCode::FlashLed),
                        ConnectTimeout::FromMilliseconds(500), 200);
    EXPECT_EQ(result.failure, ServiceFailure::ReceiveFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST_F(ServiceFixture, LogDownloadFraming)
{
    // announced is the length written into the reply head, sent is the number of bytes that really
    // follow it, and complete is what ReceiveFile must return.
    struct Row {
        const char *what;
        uint32_t announced;
        size_t sent;
        bool complete;
    };
    const Row rows[] = {
        {"empty file", 0, 0, true},
        {"several pieces", 2500, 2500, true},
        {"announces more than follows", 4000, 1500, false},
    };
    for (const Row &row : rows) {
        // Each row makes a new peer on the same address; the previous one was destroyed at the end
        // of the previous iteration.
        RawPeer peer("127.88.2.8", 0, [&](int client) {
            rawpeer::ReadBytes(client, kServicePacketSize);
            rawpeer::WriteAll(client, ReplyBytes("SENDFILE", {}, row.announced) + std::string(row.sent, 'L'));
        });
        Use(peer);
        ServiceConnection connection(context, "127.88.2.8");
        ASSERT_TRUE(connection.Open(ServiceConnectTimeout(ServiceCode::SendLog, 100))) << row.what;
        ASSERT_TRUE(connection.Send(*BuildServiceTextPacket(ServiceCode::SendLog, "")));
        ServiceReply head;
        ASSERT_EQ(connection.ReceiveReply(3000, head), 1072) << row.what;
        ASSERT_TRUE(head.IsSendFile());
        EXPECT_EQ(head.FileLength(), row.announced);
        std::string file;
        size_t largest = 0;
        bool complete =
            connection.ReceiveFile(head.FileLength(), 1000, [&](const uint8_t *data, size_t size) {
                file.append(reinterpret_cast<const char *>(data), size);
                largest = std::max(largest, size);
                return true;
            });
        EXPECT_EQ(complete, row.complete) << row.what;
        EXPECT_EQ(file, std::string(row.sent, 'L')) << row.what;
        // The callback must never get more than 1024 bytes at once, even when 2500 arrive
        // together.
        EXPECT_LE(largest, 1024u) << row.what;
    }
}

TEST(DatagramSenderTest, SendsToTheConfiguredLoopbackTarget)
{
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.88.2.9", &local.sin_addr);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    // sin_port was left 0 for bind, so getsockname supplies the port the system chose.
    getsockname(receiver, reinterpret_cast<sockaddr *>(&local), &length);

    DatagramSender sender;
    // Until SetTarget is called the target is broadcast on port 6667, and an unparsable address
    // leaves SetTarget returning false.
    EXPECT_EQ(sender.TargetAddress(), "255.255.255.255");
    EXPECT_EQ(sender.TargetPort(), 6667);
    EXPECT_FALSE(sender.SetTarget("not-an-address", 1));
    ASSERT_TRUE(sender.SetTarget("127.88.2.9", ntohs(local.sin_port)));
    ASSERT_TRUE(sender.Open("127.0.0.1"));
    ASSERT_EQ(sender.Send(*BuildLedDatagram("a1b2c3d4e5f6")), 256);

    pollfd entry{receiver, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 2000), 1);
    uint8_t buffer[512];
    ssize_t got = recv(receiver, buffer, sizeof buffer, 0);
    EXPECT_EQ(got, 256);
    // The LED datagram is 256 bytes long and carries the MAC text at offset 104.
    EXPECT_EQ(std::memcmp(buffer + 104, "a1b2c3d4e5f6", 12), 0);
    close(receiver);
}

} // namespace
