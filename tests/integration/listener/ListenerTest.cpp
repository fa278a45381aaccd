/*
 * Drives a ReportListener over real loopback UDP. Each test starts the receive socket on a port
 * the system picks, and, unless told not to, the report thread that works off the queue the
 * receiver fills. Datagrams come from a UdpPeer carrying bytes built by Report, or from a
 * DatagramSender and a minersim::Farm in the naming round trip. The tests then poll the listener's
 * stats, the run counts, the recording log and the scripted prompt through WaitFor. Naming goes
 * through INamingDialog objects attached to the fixture's NamingLink, which the report thread
 * calls with a stop token that Stop must honour.
 */
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/TextCodec.h"
#include "listener/ReportListener.h"
#include "minersim/Farm.h"
#include "net/DatagramSender.h"
#include "net/WireBytes.h"
#include "operations/Naming.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

// Sends raw datagrams to the listener on 127.0.0.1.
class UdpPeer {
public:
    // The socket is never bound explicitly; sendto gives it an ephemeral source port on first use.
    explicit UdpPeer(uint16_t port) : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        m_target.sin_family = AF_INET;
        m_target.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &m_target.sin_addr);
    }
    ~UdpPeer() { close(m_socket); }
    // Succeeds only when the kernel took the whole datagram: a failed send (-1) or a short one
    // compares unequal to the size, while an empty vector sends an empty datagram and still counts
    // as sent.
    bool Send(const std::vector<uint8_t> &bytes) const
    {
        return sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&m_target),
                      sizeof m_target) == static_cast<ssize_t>(bytes.size());
    }

private:
    int m_socket;
    sockaddr_in m_target{};
};

// Builds a report of exactly size bytes, all fields little-endian and the rest zero: magic word at
// 0, code at 4, MAC text from 8, 16-bit sub-code at 46 and 32-bit result at 48.
std::vector<uint8_t> Report(uint32_t code, uint16_t subCode, uint32_t result,
                            const std::string &mac = "AABBCCDDEEFF", size_t size = 256)
{
    // Works in at least 56 bytes so every field write stays in bounds for a short size, then
    // truncates; for example, Report(6, 7, 1, "", 4) keeps only the magic word.
    std::vector<uint8_t> bytes(std::max<size_t>(size, 56), 0);
    wire::PutLittleEndian32(bytes.data(), kDatagramMagic);
    wire::PutLittleEndian32(bytes.data() + 4, code);
    // The MAC is copied without a terminator; the zero fill ends it, and the empty MAC some tests
    // pass leaves the field all zero.
    std::memcpy(bytes.data() + 8, mac.data(), mac.size());
    wire::PutLittleEndian16(bytes.data() + 46, subCode);
    wire::PutLittleEndian32(bytes.data() + 48, result);
    bytes.resize(size);
    return bytes;
}

// Members are built in declaration order, so listener, declared last, can take references to all
// the others in its ReportContext, and it is destroyed before them.
struct ListenerFixture : ::testing::Test {
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    DeviceList list;
    RunCounts counts;
    NamingTarget target;
    NamingLink naming;
    ReportListener listener{ReportContext{log, list, counts, target, naming}};

    // Starting the report thread is optional, so a test can let the queue fill with nothing
    // draining it. Asking for port 0 lets the system pick a free port, which Port() then returns.
    void Start(bool reportThread = true)
    {
        if (reportThread) {
            ASSERT_TRUE(listener.StartReportThread());
        }
        // A return of 1 means the socket is listening; the port-in-use test shows 0 on a bind
        // failure.
        ASSERT_EQ(listener.StartLisServ(0, prompt), 1);
        ASSERT_NE(listener.Port(), 0);
    }
    // Runs after every test, including those that already called Stop or never started, so a
    // second Stop has to be harmless.
    void TearDown() override { listener.Stop(); }
};

TEST_F(ListenerFixture, ReportsArriveOverLoopbackAndUselessCodesNeverQueue)
{
    Start();
    UdpPeer peer(listener.Port());
    ASSERT_TRUE(peer.Send(Report(6, 7, 1)));
    // Code 6 with sub-code 7 and result 1 counts as one success and is written as one log line
    // ending in CRLF.
    ASSERT_TRUE(WaitFor([&] { return counts.success.load() == 1; }));
    EXPECT_EQ(log.LogText(), "矿池配置成功\r\n");

    // The same report with code 2 is dropped by the receiver.
    ASSERT_TRUE(peer.Send(Report(2, 7, 1)));
    // The receiver counts the datagram as filtered without queueing it, so processed stays at the
    // one report handled so far.
    ASSERT_TRUE(WaitFor([&] { return listener.GetStats().filtered == 1; }));
    EXPECT_EQ(listener.GetStats().processed, 1u);

    // The tool's own blink request passes the receiver and is dropped by the report thread.
    DatagramSender sender;
    ASSERT_TRUE(sender.Open("127.0.0.1"));
    ASSERT_TRUE(sender.SetTarget("127.0.0.1", listener.Port()));
    std::optional<DeviceDatagram> blink = BuildLedDatagram("AABBCCDDEEFF");
    // BuildLedDatagram may return no datagram; this MAC must yield one.
    ASSERT_TRUE(blink);
    ASSERT_GT(sender.Send(*blink), 0);
    // Processed reaching 2 shows the blink was queued and taken by the report thread; the
    // unchanged log and counts show that thread ignored it.
    ASSERT_TRUE(WaitFor([&] { return listener.GetStats().processed == 2; }));
    EXPECT_EQ(listener.GetStats().filtered, 1u);
    EXPECT_EQ(log.LogText(), "矿池配置成功\r\n");
    EXPECT_EQ(counts.success.load(), 1);
    EXPECT_EQ(counts.failure.load(), 0);
}

TEST_F(ListenerFixture, DatagramsOfAnyLengthAreReadWithinBounds)
{
    Start();
    UdpPeer peer(listener.Port());
    // Sizes lie on both sides of the field edges (4, 8, 46, 48, 52) and of 256 and 512, and go up
    // to 1500 and 65507, the largest UDP payload over IPv4.
    const size_t sizes[] = {0, 1, 3, 4, 7, 8, 46, 47, 51, 52, 255, 256, 257, 511, 512, 513, 1500, 65507};
    uint64_t sent = 0;
    for (size_t size : sizes) {
        for (uint16_t subCode : {4, 20, 21}) {
            // Texts without a NUL anywhere: every byte after the head is 'Z'.
            std::vector<uint8_t> bytes(size, 'Z');
            // A 56-byte head with an empty MAC supplies the magic and code (bytes 0 to 7) and the
            // sub-code (46 and 47); the result word at 48 stays filler. A size of 7 gets only
            // seven head bytes, and a size of 47 gets no sub-code.
            std::vector<uint8_t> head = Report(6, subCode, 1, "", 56);
            std::copy(head.begin(), head.begin() + static_cast<long>(std::min<size_t>(size, 8)),
                      bytes.begin());
            if (size >= 48)
                std::copy(head.begin() + 46, head.begin() + 48, bytes.begin() + 46);
            ASSERT_TRUE(peer.Send(bytes)) << size;
            // One at a time: three of the largest would overflow the socket's buffer.
            ++sent;
            // Waiting until received matches sent before the next send keeps at most one datagram
            // in the socket buffer.
            ASSERT_TRUE(WaitFor([&] { return listener.GetStats().received == sent; })) << size;
        }
    }
    std::vector<uint8_t> junk(300);
    // Each byte is i * 37 truncated to 8 bits, so the junk spreads over the whole byte range.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 37);
    ASSERT_TRUE(peer.Send(junk));
    // Result 0 is a failure. Waiting for its count gives the receiver time to take the junk too,
    // which the check that received equals sent then confirms.
    ASSERT_TRUE(peer.Send(Report(6, 7, 0)));
    sent += 2;
    ASSERT_TRUE(WaitFor([&] { return counts.failure.load() == 1; }));
    EXPECT_EQ(listener.GetStats().received, sent);
    // Each log line, less its CRLF, must hold only bytes at or above 0x20 and be at most 102 bytes
    // long: the 38 bytes between the MAC offset 8 and the sub-code at 46, plus 64.
    for (const auto &line : log.Lines()) {
        for (char c : line.text.substr(0, line.text.size() - 2))
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line.text;
        // A key without a NUL ends where the sub-code begins.
        EXPECT_LE(line.text.size(), 38 + 64u) << line.text;
    }
}

TEST_F(ListenerFixture, FloodKeepsAtMostTheQueuesSlotsAndDropsTheRest)
{
    Start(false); // nothing works the queue off yet
    UdpPeer peer(listener.Port());
    // One report reused 3000 times, far more than kReportSlotCount.
    const std::vector<uint8_t> report = Report(6, 7, 1);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(peer.Send(report));
        // Give the receiver a turn now and then: the socket buffer is smaller than the queue.
        if (i % 50 == 49)
            std::this_thread::sleep_for(1ms);
    }
    // With nothing taking reports off, the queue holds exactly kReportSlotCount and never more.
    ASSERT_TRUE(WaitFor([&] { return listener.Queue().Count() == kReportSlotCount; }));
    uint64_t received = 0;
    // Polls received until two reads 20 ms apart agree, meaning the receiver has gone quiet; the
    // first read compares against 0 and usually fails.
    ASSERT_TRUE(WaitFor([&] {
        const uint64_t now = listener.GetStats().received;
        const bool still = now == received;
        received = now;
        std::this_thread::sleep_for(20ms);
        return still;
    }));
    const ReportListener::Stats stats = listener.GetStats();
    EXPECT_GT(stats.received, kReportSlotCount);
    // Dropped equals received minus the slots, so each report that arrived at a full queue was
    // counted once as dropped, and none as filtered.
    EXPECT_EQ(stats.dropped, stats.received - kReportSlotCount);
    EXPECT_EQ(listener.Queue().Count(), kReportSlotCount);

    ASSERT_TRUE(listener.StartReportThread());
    // The report thread started late works off every queued report, one success each, and leaves
    // the queue empty.
    ASSERT_TRUE(WaitFor([&] { return counts.success.load() == static_cast<int>(kReportSlotCount); }));
    EXPECT_EQ(listener.Queue().Count(), 0u);
}

TEST_F(ListenerFixture, PortInUseIsShownOnceAndTheRestGoesOn)
{
    // Binds a UDP port on every local address so the listener cannot bind it. The zeroed sockaddr
    // asks for port 0, and getsockname reads back the port assigned.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&local), &length), 0);

    ASSERT_TRUE(listener.StartReportThread());
    // A return of 0 reports the failure; the prompt records exactly one question, the bind-failure
    // text, and the listener is not listening.
    EXPECT_EQ(listener.StartLisServ(ntohs(local.sin_port), prompt), 0);
    EXPECT_EQ(prompt.Questions(),
              std::vector<std::string>{"监听端口绑定失败，请确认其他tovanix工具已关闭！"});
    EXPECT_FALSE(listener.IsListening());
    close(holder);
    listener.Stop();
}

// A dialog that never answers by itself: the stop must still end the report thread.
struct StuckDialog final : INamingDialog {
    // Set on entry, so the test knows the report thread is inside the dialog before it calls Stop.
    std::atomic<bool> entered{false};
    void OnAnnouncement(const uint8_t (&)[kDatagramBufferSize], std::stop_token stop) override
    {
        entered.store(true);
        // Returns only once the stop token fires; if Stop did not request it, the report thread
        // would stay here and Stop would wait forever.
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
    }
    void OnNameSet(const NamedDevice &, std::string_view, std::stop_token) override {}
};

TEST_F(ListenerFixture, StopEndsAReportThreadThatWaitsForTheDialog)
{
    StuckDialog dialog;
    naming.Attach(&dialog);
    Start();
    UdpPeer peer(listener.Port());
    // Code 1 is an announcement; text is placed at 220, as a miner's own announcement carries.
    std::vector<uint8_t> announcement = Report(1, 0, 0);
    std::memcpy(announcement.data() + 220, "id", 2);
    ASSERT_TRUE(peer.Send(announcement));
    ASSERT_TRUE(WaitFor([&] { return dialog.entered.load(); }));
    // Must return while OnAnnouncement is still looping, so it has to pass the stop on to the
    // dialog.
    listener.Stop();
    EXPECT_FALSE(listener.IsListening());
    naming.Detach();
}

// The naming dialog without a window: it answers on the report thread itself.
struct SynchronousNamingDialog final : INamingDialog {
    // References to the fixture's prompt, log, sender and target. Those are base-class members, so
    // they outlive the dialog held by the derived fixture.
    IPrompt &prompt;
    ILogSink &log;
    DatagramSender &sender;
    NamingTarget &target;
    // The type text the proposed names start from; it appears lowercased in the names, so index 1
    // gives qr4d+x00001.
    std::string type = "QR4D+";
    // Position of the next name. It is atomic so tests can store it directly, and Index() reads it
    // under the mutex together with names.
    std::atomic<int> index{0};
    std::mutex mutex;
    NameSetList names;
    std::vector<std::string> warnings;
    std::vector<AnnouncementOutcome> outcomes;

    SynchronousNamingDialog(IPrompt &p, ILogSink &l, DatagramSender &s, NamingTarget &t)
        : prompt(p), log(l), sender(s), target(t)
    {
    }
    // Runs the shared announcement handling with the current index. It then records the new index
    // and the outcome under the mutex the fixture's readers take.
    void OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token) override
    {
        AnnouncementResult result =
            HandleAnnouncement(datagram, sizeof datagram, type, index.load(), prompt, sender, target, log);
        std::lock_guard lock(mutex);
        index.store(result.index);
        outcomes.push_back(result.outcome);
    }
    // Shows the name-set text in a box, advances the index by one and adds the device row.
    // names.Add returns a warning, empty when there is none, and the warnings are kept in order.
    void OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token) override
    {
        prompt.Show(text, "设置标识");
        std::lock_guard lock(mutex);
        index.fetch_add(1);
        warnings.push_back(names.Add(device));
    }
};

struct NamingRoundTrip : ListenerFixture {
    testsupport::SandboxDir dir;
    // ctest runs the cases side by side: each takes its own loopback subnet for the farm.
    virtual std::string Subnet() const { return "127.61.1."; }
    DatagramSender sender;
    std::unique_ptr<minersim::Farm> farm;
    std::unique_ptr<SynchronousNamingDialog> dialog;

    void SetUp() override
    {
        Start();
        minersim::FarmConfig config;
        // Fixed JSON and service ports; each miner has its own loopback address on the subnet.
        config.jsonPort = 40297;
        config.servicePort = 43507;
        config.reportAddress = "127.0.0.1";
        // Miners send their reports to the listener under test.
        config.reportPort = listener.Port();
        config.reportDelayMs = 0;
        // The farm takes device datagrams on Subnet() + 250 at port 16661, where the sender below
        // points.
        config.datagramAddress = Subnet() + "250";
        config.datagramPort = 16661; // not 6667, which a program on this machine may hold
        for (int i = 1; i <= 2; ++i) {
            minersim::MinerSpec miner;
            miner.address = Subnet() + std::to_string(i);
            miner.mac = "A1B2C3D4E5F" + std::to_string(i);
            config.miners.push_back(miner);
        }
        farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(farm->Start(&error)) << error;
        ASSERT_TRUE(sender.Open("127.0.0.1"));
        ASSERT_TRUE(sender.SetTarget(Subnet() + "250", 16661));
        // Attached last, once the sender has its target, since the dialog sends the name through
        // it.
        dialog = std::make_unique<SynchronousNamingDialog>(prompt, log, sender, target);
        naming.Attach(dialog.get());
    }
    void TearDown() override
    {
        naming.Detach();
        ListenerFixture::TearDown();
    }
    // Reads under the dialog's mutex, so the index pairs with the rows written in the same step.
    int Index()
    {
        std::lock_guard lock(dialog->mutex);
        return dialog->index.load();
    }
    size_t Named()
    {
        std::lock_guard lock(dialog->mutex);
        return dialog->names.Rows().size();
    }
};

TEST_F(NamingRoundTrip, AnnounceConfirmNameSetReportRaisesIndexAndAddsTheRow)
{
    // Three confirmations and three success boxes.
    for (int i = 0; i < 6; ++i)
        prompt.QueueAnswer(IPrompt::Answer::Ok);
    ASSERT_TRUE(farm->Announce("127.61.1.1"));
    ASSERT_TRUE(WaitFor([&] { return Named() == 1; }));
    EXPECT_EQ(Index(), 2); // 0 was raised to 1, then the success advanced it
    EXPECT_EQ(farm->View("127.61.1.1")->name, "qr4d+x00001");
    // The naming target keeps the last device named: label is its address, mac its MAC.
    EXPECT_EQ(target.Get().label, "127.61.1.1");
    EXPECT_EQ(target.Get().mac, "A1B2C3D4E5F1");
    ASSERT_TRUE(WaitFor([&] { return log.Contains("127.61.1.1 设置标识成功\r\n"); }));
    EXPECT_FALSE(naming.IsBusy());
    const std::vector<std::string> questions = prompt.Questions();
    // Only two boxes so far, the confirmation and the success text; the other queued answers serve
    // the later announcements.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "设备127.61.1.1标识将会设置为qr4d+x00001");
    EXPECT_EQ(questions[1], "127.61.1.1 设置标识成功");

    // The second miner gets the next index; setting it back by hand repeats a position.
    ASSERT_TRUE(farm->Announce("127.61.1.2"));
    ASSERT_TRUE(WaitFor([&] { return Named() == 2; }));
    EXPECT_EQ(farm->View("127.61.1.2")->name, "qr4d+x00002");
    // Storing 2 again makes the next name repeat qr4d+x00002; ClearBusy lets the link take a new
    // announcement.
    dialog->index.store(2);
    naming.ClearBusy();
    ASSERT_TRUE(farm->Announce("127.61.1.1"));
    ASSERT_TRUE(WaitFor([&] { return Named() == 3; }));
    {
        std::lock_guard lock(dialog->mutex);
        EXPECT_EQ(dialog->warnings,
                  (std::vector<std::string>{"", "", "当前设备和上次配置设备位置号相同，请确认"}));
        const std::string path = dir.File("NameSet.csv");
        ASSERT_TRUE(WriteNameSetCsv(path, dialog->names));
    }
    // The CSV is written in GBK; converted back it holds the header and one numbered row per name,
    // the repeat included.
    EXPECT_EQ(GbkToUtf8(dir.Read("NameSet.csv")), "序号,IP地址,Mac地址,设备标识\n"
                                                  "1,127.61.1.1,A1B2C3D4E5F1,qr4d+x00001\n"
                                                  "2,127.61.1.2,A1B2C3D4E5F2,qr4d+x00002\n"
                                                  "3,127.61.1.1,A1B2C3D4E5F1,qr4d+x00002\n");

    // An upgrade report of the miner just named carries its label.
    ASSERT_TRUE(farm->ReportName("127.61.1.1"));
    // The first report comes before the row exists, so there is nothing to update. The row's MAC
    // is lowercase while the farm's is uppercase, so the match does not depend on case.
    list.AppendRow({"1", "127.61.1.1", "", "", "", "a1b2c3d4e5f1", ""});
    ASSERT_TRUE(farm->ReportName("127.61.1.1"));
    ASSERT_TRUE(WaitFor([&] { return list.GetCell(0, Col::MachineName) == "qr4d+x00002"; }));
}

struct NamingCancel : NamingRoundTrip {
    // Separate subnets keep each fixture's farm apart when cases run in parallel.
    std::string Subnet() const override { return "127.61.3."; }
};

struct NamingLengths : NamingRoundTrip {
    std::string Subnet() const override { return "127.61.4."; }
};

TEST_F(NamingCancel, CancelSendsNothingAndKeepsTheIndex)
{
    // Starting at 7 shows that a cancelled proposal leaves the index where it was.
    dialog->index.store(7);
    prompt.QueueAnswer(IPrompt::Answer::Cancel);
    prompt.QueueAnswer(IPrompt::Answer::Ok);
    ASSERT_TRUE(farm->Announce(Subnet() + "1"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(dialog->mutex);
        return !dialog->outcomes.empty();
    }));
    EXPECT_EQ(dialog->outcomes[0], AnnouncementOutcome::Cancelled);
    EXPECT_EQ(Index(), 7);
    EXPECT_TRUE(target.Get().mac.empty());
    EXPECT_EQ(prompt.Questions(), std::vector<std::string>{"设备" + Subnet() + "1标识将会设置为qr4d+x00007"});

    // The miner asks again: the same name is proposed, and this time it goes out.
    ASSERT_TRUE(WaitFor([&] { return naming.IsBusy(); }));
    naming.ClearBusy();
    ASSERT_TRUE(farm->Announce(Subnet() + "1"));
    ASSERT_TRUE(WaitFor([&] { return Named() == 1; }));
    EXPECT_EQ(farm->View(Subnet() + "1")->name, "qr4d+x00007");
    EXPECT_EQ(Index(), 8);
}

TEST_F(NamingLengths, AnAnnouncedLengthThatCannotCarryTheNameIsNotSent)
{
    UdpPeer peer(listener.Port());
    for (int i = 0; i < 5; ++i)
        prompt.QueueAnswer(IPrompt::Answer::Ok);
    // An 11-character name such as qr4d+x00001 needs 48 + 11 = 59 bytes, so 0, 40 and 58 are too
    // short. The log check shows the send fails with EMSGSIZE for 513 and 100000 as well.
    for (uint32_t length : {0u, 40u, 58u, 513u, 100000u}) {
        std::vector<uint8_t> announcement = Report(1, 0, 0);
        // Text at 8, MAC at 104, announced length at 148 and text at 220: the layout of a miner's
        // announcement.
        std::memcpy(announcement.data() + 8, "rack 9", 6);
        std::memcpy(announcement.data() + 104, "A1B2C3D4E5F1", 12);
        wire::PutLittleEndian32(announcement.data() + 148, length);
        std::memcpy(announcement.data() + 220, "id", 2);
        // Each round clears busy first and then waits for busy again after the failed send, so the
        // link is in a known state before the outcomes are cleared.
        naming.ClearBusy();
        ASSERT_TRUE(peer.Send(announcement));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(dialog->mutex);
            return !dialog->outcomes.empty() && dialog->outcomes.back() == AnnouncementOutcome::SendFailed;
        })) << length;
        ASSERT_TRUE(WaitFor([&] { return naming.IsBusy(); }));
        std::lock_guard lock(dialog->mutex);
        dialog->outcomes.clear();
    }
    std::string expected;
    // Each failed send logs one debug line carrying errno EMSGSIZE; nothing reaches the target or
    // the names.
    for (int i = 0; i < 5; ++i)
        expected += "发送标识设置失败" + std::to_string(EMSGSIZE) + "\r\n";
    EXPECT_EQ(log.DebugText(), expected);
    EXPECT_TRUE(target.Get().mac.empty());
    EXPECT_EQ(Named(), 0u);
}

} // namespace
