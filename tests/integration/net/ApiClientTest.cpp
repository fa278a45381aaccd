#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RawPeer.h"
#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

const size_t kDevsRequestSize = BuildApiRequest("devs").size();

const std::string kDevsReply = R"J({"STATUS":[{"STATUS":"S","Msg":"1 ASC(s)","Description":"cgminer 4.9"}],)J"
                               R"J("DEVS":[{"PGA":0,"MHS av":1234.5,"Asics":60}]})J";

struct ApiFixture : ::testing::Test {
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    NetContext context{log, prompt};
    ApiReplyBuffer buffer;

    ApiExchangeResult Exchange(const RawPeer &peer, const char *address, const ApiReadLimits &limits = {})
    {
        return ApiStatusExchange(context, address, peer.Port(), ConnectTimeout::FromMilliseconds(500), "devs",
                                 "", buffer, limits);
    }
};

TEST_F(ApiFixture, SendsTemplateAndReadsReplyUpToNul)
{
    std::string seen;
    RawPeer peer("127.88.1.1", 0, [&](int client) {
        seen = rawpeer::ReadBytes(client, kDevsRequestSize);
        rawpeer::WriteAll(client, kDevsReply + std::string("\0trailing", 9));
    });
    ApiExchangeResult result = Exchange(peer, "127.88.1.1");
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(seen, R"({"parameter": "", "command": "devs"})");
    EXPECT_EQ(buffer.Text(), kDevsReply);
    Json::Value root;
    ASSERT_TRUE(ParseApiReply(buffer.Text(), root));
    EXPECT_TRUE(HasStatusEnvelope(root));
    EXPECT_EQ(JsonReal(JsonMember(JsonElement(JsonMember(root, "DEVS"), 0), "MHS av")), 1234.5);
}

TEST_F(ApiFixture, JoinsReplySplitIntoManySegments)
{
    RawPeer peer("127.88.1.2", 0, [&](int client) {
        rawpeer::ReadBytes(client, kDevsRequestSize);
        for (size_t i = 0; i < kDevsReply.size(); i += 7) {
            rawpeer::WriteAll(client, kDevsReply.substr(i, 7));
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(Exchange(peer, "127.88.1.2").Ok());
    EXPECT_EQ(buffer.Text(), kDevsReply);
}

TEST_F(ApiFixture, CutsOversizeReplyAfterSixtyThreeReads)
{
    // The peer offers far more than the cap; the loop must stop on its own read count
    // and never wait for the peer to close.
    RawPeer peer("127.88.1.3", 0, [&](int client) {
        rawpeer::ReadBytes(client, kDevsRequestSize);
        std::string chunk(kApiReadChunk, 'x');
        for (int i = 0; i < 200 && rawpeer::WriteAll(client, chunk); ++i) {
        }
    });
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.1.3", peer.Port(),
                             ConnectTimeout::FromMilliseconds(500)),
              0);
    ASSERT_TRUE(ApiSendRequest(context, socket.Get(), BuildApiRequest("devs")));
    ApiReadResult read = ApiReadReply(context, socket.Get(), buffer, {}, "127.88.1.3");
    EXPECT_EQ(read.reads, kApiMaxReads);
    EXPECT_LE(buffer.Length(), kApiReadChunk * kApiMaxReads);
    EXPECT_EQ(buffer.Text(), std::string(buffer.Length(), 'x'));
    socket.Close();
}

TEST_F(ApiFixture, SilentPeerGivesNothingReceived)
{
    RawPeer peer("127.88.1.4", 0, [](int client) { rawpeer::WaitForClose(client); });
    ApiExchangeResult result = Exchange(peer, "127.88.1.4", {200, 0ms});
    EXPECT_EQ(result.status, ApiExchangeStatus::NothingReceived);
    EXPECT_EQ(result.systemError, EAGAIN);
}

TEST_F(ApiFixture, ResetMidReplyKeepsWhatArrived)
{
    RawPeer peer("127.88.1.5", 0, [&](int client) {
        rawpeer::ReadBytes(client, kDevsRequestSize);
        rawpeer::WriteAll(client, kDevsReply.substr(0, 20));
        std::this_thread::sleep_for(50ms);
        rawpeer::ResetOnClose(client);
    });
    ApiExchangeResult result = Exchange(peer, "127.88.1.5");
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(buffer.Text(), kDevsReply.substr(0, 20));
    Json::Value root;
    EXPECT_FALSE(ParseApiReply(buffer.Text(), root));
}

TEST_F(ApiFixture, DeadlineCutsTricklingPeer)
{
    std::atomic<bool> stop{false};
    RawPeer peer("127.88.1.6", 0, [&](int client) {
        rawpeer::ReadBytes(client, kDevsRequestSize);
        while (!stop && rawpeer::WriteAll(client, "{"))
            std::this_thread::sleep_for(20ms);
    });
    auto start = std::chrono::steady_clock::now();
    ApiExchangeResult result = Exchange(peer, "127.88.1.6", {2000, 300ms});
    auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    EXPECT_TRUE(result.Ok());
    EXPECT_TRUE(result.cutByDeadline);
    EXPECT_LT(took, 2000ms);
    EXPECT_NE(log.DebugText().find("127.88.1.6: reply cut after 300 ms"), std::string::npos)
        << log.DebugText();
}

TEST_F(ApiFixture, ConnectFailureIsReported)
{
    int port = 0;
    {
        RawPeer closed("127.88.1.7", 0, [](int) {});
        port = closed.Port();
    }
    ApiExchangeResult result = ApiStatusExchange(
        context, "127.88.1.7", port, ConnectTimeout::FromMilliseconds(200), "summary", "", buffer);
    EXPECT_EQ(result.status, ApiExchangeStatus::ConnectFailed);
    EXPECT_EQ(result.systemError, ECONNREFUSED);
}

TEST_F(ApiFixture, SingleReadTakesOneReadUpToNul)
{
    RawPeer peer("127.88.1.8", 0, [&](int client) {
        rawpeer::ReadBytes(client, BuildApiRequest("pgawarnstatus").size());
        rawpeer::WriteAll(client, std::string("{\"STATUS\":1}\0xx", 15));
        rawpeer::WaitForClose(client);
    });
    StreamSocket socket;
    ASSERT_GE(Stream_Connect(context, socket.Out(), "127.88.1.8", peer.Port(),
                             ConnectTimeout::FromMilliseconds(500)),
              0);
    ASSERT_TRUE(ApiSendRequest(context, socket.Get(), BuildApiRequest("pgawarnstatus")));
    EXPECT_EQ(ApiReadSingle(context, socket.Get(), 2000), "{\"STATUS\":1}");
}

} // namespace
