/*
 * Tests building and parsing device datagrams. BuildLedDatagram and BuildNameDatagram write a MAC,
 * and for naming a name, at fixed offsets after the magic and code. They return nothing when a
 * text would leave no room for its NUL or the size exceeds the buffer. ParseDeviceDatagram accepts
 * announcements (code 1) and reports (code 6) and rejects anything else, or anything too short for
 * the fields it reads.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/DeviceDatagram.h"

namespace {

TEST(DeviceDatagramTest, LedDatagramLayout)
{
    // The LED request is 256 bytes: magic, code 4, the MAC at 104 and 256 as a little-endian word
    // at 148.
    std::optional<DeviceDatagram> d = BuildLedDatagram("a1b2c3d4e5f6");
    ASSERT_TRUE(d);
    std::vector<uint8_t> expected(256, 0);
    const uint8_t head[] = {0x41, 0x5A, 0x5A, 0xF0, 4, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), expected.begin());
    std::string mac = "a1b2c3d4e5f6";
    std::copy(mac.begin(), mac.end(), expected.begin() + 104);
    expected[149] = 0x01; // 256 little-endian at 148
    EXPECT_EQ(d->bytes, expected);
    // The MAC field runs from 104 to 147, 44 bytes, so a 44-character MAC leaves no room for a
    // NUL.
    EXPECT_FALSE(BuildLedDatagram(std::string(44, 'f')));
}

TEST(DeviceDatagramTest, NameDatagramLayoutAndLimits)
{
    // The requested size sets the datagram's length; the code is 5, the MAC sits at 8 and the name
    // at 48.
    std::optional<DeviceDatagram> d = BuildNameDatagram("a1b2c3d4e5f6", "QR4D+-0007", 300);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->bytes.size(), 300u);
    EXPECT_EQ(d->bytes[4], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&d->bytes[8])), "a1b2c3d4e5f6");
    // Byte 40 holds 58, written as the name's 10 characters plus 48; byte 44 holds 2 and byte 46
    // holds 20.
    EXPECT_EQ(d->bytes[40], 10 + 48);
    EXPECT_EQ(d->bytes[44], 2);
    EXPECT_EQ(d->bytes[46], 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&d->bytes[48])), "QR4D+-0007");
    EXPECT_EQ(d->bytes[299], 0);

    EXPECT_FALSE(BuildNameDatagram("a1b2c3d4e5f6", "name", 513)); // past our buffer
    // The name starts at 48, so a 4-character name with its NUL needs 48 + 4 + 1 = 53 bytes.
    EXPECT_FALSE(BuildNameDatagram("a1b2c3d4e5f6", "name", 52));  // NUL does not fit
    EXPECT_TRUE(BuildNameDatagram("a1b2c3d4e5f6", "name", 53));
    // The MAC field runs from 8 to 39, so 32 characters leave no room for a NUL.
    EXPECT_FALSE(BuildNameDatagram(std::string(32, 'a'), "name", 256));
}

std::vector<uint8_t> Datagram(uint32_t code, size_t size = 512)
{
    std::vector<uint8_t> b(size, 0);
    const uint8_t head[] = {0x41, 0x5A, 0x5A, 0xF0, static_cast<uint8_t>(code), 0, 0, 0};
    // A size under 8 keeps only as much of the header as fits.
    std::copy(std::begin(head), std::begin(head) + std::min<size_t>(8, size), b.begin());
    return b;
}

void Put(std::vector<uint8_t> &b, size_t at, const std::string &text)
{
    // Text running past the buffer's end is clipped, and no NUL is added.
    std::copy(text.begin(), text.begin() + static_cast<long>(std::min(text.size(), b.size() - at)),
              b.begin() + static_cast<long>(at));
}

TEST(DeviceDatagramTest, ParsesAnnouncementAndReport)
{
    std::vector<uint8_t> a = Datagram(1, 256);
    Put(a, 8, "rack 3");
    Put(a, 104, "a1b2c3d4e5f6");
    // Bytes 148 and 149 hold 0 and 1, which read back little-endian as a length of 256.
    a[148] = 0x00;
    a[149] = 0x01;
    Put(a, 220, "ask");
    std::optional<ParsedDatagram> p = ParseDeviceDatagram(a.data(), a.size());
    ASSERT_TRUE(p && p->announcement);
    EXPECT_EQ(p->announcement->label, "rack 3");
    EXPECT_EQ(p->announcement->mac, "a1b2c3d4e5f6");
    EXPECT_EQ(p->announcement->length, 256u);
    EXPECT_EQ(p->announcement->tag, "ask");

    std::vector<uint8_t> r = Datagram(6, 60);
    Put(r, 8, "A1B2C3D4E5F6");
    r[46] = 20;
    r[48] = 1;
    Put(r, 52, "QR4D+-0001"); // cut by the datagram's end, no NUL
    p = ParseDeviceDatagram(r.data(), r.size());
    ASSERT_TRUE(p && p->report);
    EXPECT_EQ(p->report->subCode, 20);
    EXPECT_TRUE(p->report->Succeeded());
    // The 60-byte datagram leaves 8 bytes after offset 52, so the text is cut to "QR4D+-00".
    EXPECT_EQ(p->report->text, "QR4D+-00");
}

TEST(DeviceDatagramTest, RejectsForeignAndTruncatedDatagrams)
{
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> noMagic = Datagram(6);
    noMagic[0] = 0x40;
    // Each row lacks something the parser needs: the magic, or a code it accepts (5, 0 and 2 are
    // refused). The other two are too short: 150 bytes cannot hold the length word at 148 to 151,
    // nor 50 bytes the result word at 48 to 51.
    const Row rows[] = {
        {"empty", {}},
        {"magic only", Datagram(6, 4)},
        {"no magic", noMagic},
        {"own naming broadcast", Datagram(5)},
        {"code 0", Datagram(0)},
        {"code 2", Datagram(2)},
        {"announcement without length word", Datagram(1, 150)},
        {"report without result word", Datagram(6, 50)},
    };
    for (const Row &row : rows)
        EXPECT_FALSE(ParseDeviceDatagram(row.bytes.data(), row.bytes.size())) << row.what;

    // Long texts without NUL stay inside their fields.
    std::vector<uint8_t> a = Datagram(1, 152);
    // The run of x from 8 to 147 fills the label field (8 to 103, 96 bytes) and the MAC field (104
    // to 147, 44 bytes), so each text stops at its field's end. The tag at 220 lies beyond the 152
    // bytes and reads as empty.
    std::fill(a.begin() + 8, a.begin() + 148, 'x');
    std::optional<ParsedDatagram> p = ParseDeviceDatagram(a.data(), a.size());
    ASSERT_TRUE(p && p->announcement);
    EXPECT_EQ(p->announcement->label.size(), 96u);
    EXPECT_EQ(p->announcement->mac.size(), 44u);
    EXPECT_EQ(p->announcement->tag, "");
}

} // namespace
