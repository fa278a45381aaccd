/*
 * Feeds hand-built datagrams through ProcessReport and checks what it writes to the log, the
 * device list, the run counts and an attached naming dialog; a last test covers
 * ReportListener::PassesReceiverFilter. The fixture's ReportContext ties the log sink, list,
 * counts, naming target and naming link together, so each Process call sees the state left by
 * earlier ones in the same test. Datagram writes fields at fixed offsets into a zero-filled
 * buffer, which gives every text an end unless it fills its field.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listener/ReportListener.h"
#include "listener/ReportProcessor.h"
#include "net/WireBytes.h"
#include "support/TestSupport.h"

namespace {

using Buffer = uint8_t[kDatagramBufferSize];

// Magic sits at 0 and code at 4, both little-endian 32-bit. A report (code 6) holds the MAC text
// at 8, a 16-bit sub-code at 46, a 32-bit result at 48 and a text at 52. An announcement (code 1)
// holds a label at 8, a MAC at 104, the value 256 at 148 and a tag at 220.
struct Datagram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kDatagramBufferSize, 0);
    Datagram(uint32_t code)
    {
        wire::PutLittleEndian32(bytes.data(), kDatagramMagic);
        wire::PutLittleEndian32(bytes.data() + 4, code);
    }
    Datagram &Text(size_t at, const std::string &text)
    {
        // No NUL is copied; the zero fill supplies one unless the text reaches the next field.
        std::memcpy(bytes.data() + at, text.data(), text.size());
        return *this;
    }
    static Datagram Report(const std::string &mac, uint16_t subCode, uint32_t result,
                           const std::string &text = {})
    {
        Datagram d(6);
        d.Text(8, mac).Text(52, text);
        wire::PutLittleEndian16(d.bytes.data() + 46, subCode);
        wire::PutLittleEndian32(d.bytes.data() + 48, result);
        return d;
    }
    static Datagram Announcement(const std::string &label, const std::string &mac, const std::string &tag)
    {
        Datagram d(1);
        d.Text(8, label).Text(104, mac).Text(220, tag);
        wire::PutLittleEndian32(d.bytes.data() + 148, 256);
        return d;
    }
};

// Stands in for the naming dialog; records what the report thread hands over.
struct RecordingDialog final : INamingDialog {
    std::vector<std::string> announcements; // label texts at offset 8
    std::vector<NamedDevice> named;
    std::vector<std::string> boxes;
    // Reads the label at offset 8 as a C string, which stops at the buffer's zero fill.
    void OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token) override
    {
        announcements.emplace_back(reinterpret_cast<const char *>(datagram + 8));
    }
    // Keeps both the named device and the message text the processor passes for display, so tests
    // can check each.
    void OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token) override
    {
        named.push_back(device);
        boxes.emplace_back(text);
    }
};

struct ReportProcessorTest : ::testing::Test {
    testsupport::RecordingLogSink log;
    DeviceList list;
    RunCounts counts;
    NamingTarget target;
    NamingLink naming;
    // context is declared after the members it is built from, so they are already constructed when
    // it is initialized.
    ReportContext context{log, list, counts, target, naming};

    void Process(const Datagram &d)
    {
        // ProcessReport takes a fixed-size array, so the bytes are copied into one; the empty stop
        // token is never asked to stop.
        Buffer buffer;
        std::memcpy(buffer, d.bytes.data(), sizeof buffer);
        ProcessReport(buffer, context, {});
    }
};

TEST_F(ReportProcessorTest, ResultReportsBecomeLinesAndCounts)
{
    // The target's label replaces the MAC in upgrade lines only when the report's MAC equals the
    // target's exactly.
    target.Set("rack3 slot7", "A1B2C3D4E5F6");
    struct Row {
        const char *mac;
        uint16_t subCode;
        uint32_t result;
        const char *log;
        const char *debug;
        int success;
        int failure;
    };
    // Sub-codes 7 and 4 count toward success or failure, with any non-zero result a success. A
    // failed sub-code 20 logs the MAC without counting, and a failed 21 goes to the debug text
    // only. Sub-codes 3, 99 and 0 produce nothing.
    const Row rows[] = {
        {"001122334455", 7, 1, "矿池配置成功\r\n", "", 1, 0},
        {"001122334455", 7, 0, "矿池配置失败\r\n", "", 0, 1},
        {"001122334455", 4, 1, "升级001122334455成功\r\n", "", 1, 0},
        {"001122334455", 4, 7, "升级001122334455成功\r\n", "", 1, 0}, // any non-zero result
        {"A1B2C3D4E5F6", 4, 0, "升级rack3 slot7失败\r\n", "", 0, 1},  // the naming target
        {"a1b2c3d4e5f6", 4, 1, "升级a1b2c3d4e5f6成功\r\n", "", 1, 0}, // exact match only
        {"001122334455", 20, 0, "001122334455 设置标识失败\r\n", "", 0, 0},
        {"001122334455", 21, 0, "", "读取名字失败\r\n", 0, 0},
        {"001122334455", 3, 1, "", "", 0, 0},
        {"001122334455", 99, 1, "", "", 0, 0},
        {"001122334455", 0, 1, "", "", 0, 0},
    };
    for (const Row &row : rows) {
        // Log and counts are cleared per row so each expectation sees only that row's effect.
        log.Clear();
        counts.Reset();
        Process(Datagram::Report(row.mac, row.subCode, row.result));
        SCOPED_TRACE(testing::Message()
                     << row.mac << " sub-code " << row.subCode << " result " << row.result);
        EXPECT_EQ(log.LogText(), row.log);
        EXPECT_EQ(log.DebugText(), row.debug);
        EXPECT_EQ(counts.success.load(), row.success);
        EXPECT_EQ(counts.failure.load(), row.failure);
        // No report line here is highlighted.
        for (const auto &line : log.Lines())
            EXPECT_FALSE(line.highlight);
    }
}

TEST_F(ReportProcessorTest, NameReadSetsMachineNameOfEveryRowWithThatMacIgnoringCase)
{
    // The MAC matches ignoring case, so rows 0 and 2 get the name while row 1 keeps its own, and
    // no log line is written.
    list.AppendRow({"1", "127.0.0.2", "", "", "", "A1B2C3D4E5F6", "old"});
    list.AppendRow({"2", "127.0.0.3", "", "", "", "001122334455", "other"});
    list.AppendRow({"3", "127.0.0.4", "", "", "", "a1b2c3d4e5f6", ""});
    Process(Datagram::Report("a1B2c3D4e5F6", 21, 1, "rack3-07"));
    EXPECT_EQ(list.GetCell(0, Col::MachineName), "rack3-07");
    EXPECT_EQ(list.GetCell(1, Col::MachineName), "other");
    EXPECT_EQ(list.GetCell(2, Col::MachineName), "rack3-07");
    EXPECT_EQ(log.Lines().size(), 0u);

    // An empty name changes nothing; a hostile one loses its control characters.
    Process(Datagram::Report("A1B2C3D4E5F6", 21, 1, ""));
    EXPECT_EQ(list.GetCell(0, Col::MachineName), "rack3-07");
    Process(Datagram::Report("A1B2C3D4E5F6", 21, 1, "bad\r\nname\x1b[31m"));
    // CR, LF and the escape byte are removed; the printable "[31m" that followed the escape stays.
    EXPECT_EQ(list.GetCell(0, Col::MachineName), "badname[31m");
}

TEST_F(ReportProcessorTest, TextsWithoutNulEndAtTheirFieldOrTheSlot)
{
    // A device key that fills its field up to the sub-code, and a name text that runs to
    // the end of the 256-byte slot.
    Datagram d = Datagram::Report(std::string(38, 'K'), 4, 1);
    // 38 bytes fill offsets 8 to 45, so the MAC text has no NUL and must stop where the sub-code
    // begins at 46.
    Process(d);
    EXPECT_EQ(log.LogText(), "升级" + std::string(38, 'K') + "成功\r\n");

    list.AppendRow({"1", "127.0.0.2", "", "", "", "AA", ""});
    // 52 plus 204 is 256, so the name runs to the end of the slot with no NUL and must stop there.
    Datagram n = Datagram::Report("AA", 21, 1, std::string(204, 'n'));
    Process(n);
    EXPECT_EQ(list.GetCell(0, Col::MachineName), std::string(204, 'n'));
}

TEST_F(ReportProcessorTest, AnnouncementsGoToTheOpenDialogUnlessItIsBusy)
{
    RecordingDialog dialog;
    // No dialog open: dropped, and the mark stays clear.
    Process(Datagram::Announcement("first", "A1", "id"));
    EXPECT_FALSE(naming.IsBusy());

    // Once attached, each delivered announcement sets the busy mark, and while it is set the next
    // announcement is dropped.
    naming.Attach(&dialog);
    Process(Datagram::Announcement("second", "A1", "id"));
    EXPECT_TRUE(naming.IsBusy());
    // Nothing reached the dialog in between: the next one is dropped.
    Process(Datagram::Announcement("third", "A1", "id"));
    // ClearBusy lets the next announcement through.
    naming.ClearBusy();
    Process(Datagram::Announcement("fourth", "A1", "id"));
    EXPECT_EQ(dialog.announcements, (std::vector<std::string>{"second", "fourth"}));

    // A name-set report clears the mark, whether it succeeded or not.
    target.Set("rack 3", "A1");
    // A failed name-set leaves the dialog untouched and logs the MAC, not the target's label.
    Process(Datagram::Report("A1", 20, 0));
    EXPECT_FALSE(naming.IsBusy());
    EXPECT_TRUE(dialog.named.empty());
    Process(Datagram::Announcement("fifth", "A1", "id"));
    // The fifth announcement set the mark again. This successful report clears it and hands the
    // dialog a device whose label comes from the target and whose MAC and name come from the
    // report.
    Process(Datagram::Report("A1", 20, 1, "qr4d+x00001"));
    EXPECT_FALSE(naming.IsBusy());
    ASSERT_EQ(dialog.named.size(), 1u);
    EXPECT_EQ(dialog.named[0].label, "rack 3");
    EXPECT_EQ(dialog.named[0].mac, "A1");
    EXPECT_EQ(dialog.named[0].name, "qr4d+x00001");
    EXPECT_EQ(dialog.boxes[0], "rack 3 设置标识成功");
    EXPECT_EQ(log.LogText(), "A1 设置标识失败\r\nrack 3 设置标识成功\r\n");

    // After Detach, reports no longer reach the dialog; the three announcements counted are the
    // second, fourth and fifth.
    naming.Detach();
    Process(Datagram::Report("A1", 20, 1, "qr4d+x00002"));
    EXPECT_EQ(dialog.named.size(), 1u);
    EXPECT_EQ(dialog.announcements.size(), 3u);
}

TEST(ReceiverFilterTest, QueuesOnlyMagicDatagramsOfUsefulCodes)
{
    struct Row {
        std::vector<uint8_t> head;
        bool queued;
    };
    // With fewer than four bytes the magic is incomplete. With exactly four, the missing code
    // reads as 0 from the zero-filled buffer; with five, the lone code byte 6 makes code 6. Codes
    // 1, 4 and 6, and the row with 7 and 1 in bytes 4 and 5, pass; codes 0, 2 and 5 do not, nor
    // does a reversed or altered magic.
    const Row rows[] = {
        {{}, false},
        {{0x41, 0x5A, 0x5A}, false},
        {{0x41, 0x5A, 0x5A, 0xF0}, false}, // code cut off reads as 0
        {{0x41, 0x5A, 0x5A, 0xF0, 6}, true},
        {{0x41, 0x5A, 0x5A, 0xF0, 0, 0, 0, 0}, false},
        {{0x41, 0x5A, 0x5A, 0xF0, 1, 0, 0, 0}, true},
        {{0x41, 0x5A, 0x5A, 0xF0, 2, 0, 0, 0}, false},
        {{0x41, 0x5A, 0x5A, 0xF0, 4, 0, 0, 0}, true}, // the tool's own blink request
        {{0x41, 0x5A, 0x5A, 0xF0, 5, 0, 0, 0}, false},
        {{0x41, 0x5A, 0x5A, 0xF0, 6, 0, 0, 0}, true},
        {{0x41, 0x5A, 0x5A, 0xF0, 7, 1, 0, 0}, true},
        {{0xF0, 0x5A, 0x5A, 0x41, 6, 0, 0, 0}, false},
        {{0x41, 0x5A, 0x5A, 0xF1, 6, 0, 0, 0}, false},
    };
    for (const Row &row : rows) {
        // The buffer is zero-filled so bytes past the given length read as 0.
        Buffer buffer{};
        std::copy(row.head.begin(), row.head.end(), buffer);
        EXPECT_EQ(ReportListener::PassesReceiverFilter(buffer, row.head.size()), row.queued)
            << testing::PrintToString(row.head);
    }
}

} // namespace
