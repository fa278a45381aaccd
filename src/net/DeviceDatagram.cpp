/*
 * Builds the outgoing device datagrams and parses the incoming ones by fixed byte offsets. Each
 * builder starts from Zeroed, which writes the magic word and the code into a zeroed 512-byte
 * buffer. It copies its texts only after Fits has shown that each leaves room for a NUL, then cuts
 * the buffer to its send length. ParseDeviceDatagram checks the magic word and a minimum size for
 * each code before handing the bytes to ReadAnnouncement or ReadReport.
 */
#include "net/DeviceDatagram.h"

#include <cstring>

#include "net/WireBytes.h"

namespace {

constexpr size_t kCodeOffset = 4;
constexpr size_t kLabelOffset = 8;
constexpr size_t kLedMacOffset = 104;
constexpr size_t kLengthOffset = 148;
constexpr size_t kTagOffset = 220;
constexpr size_t kNameMacOffset = 8;
constexpr size_t kNameLengthOffset = 40;
constexpr size_t kNameOffset = 48;
constexpr size_t kReportMacOffset = 8;
constexpr size_t kSubCodeOffset = 46;
constexpr size_t kResultOffset = 48;
constexpr size_t kReportTextOffset = 52;
constexpr uint16_t kNameDirection = 2;
constexpr uint16_t kNameSubCode = 20;

// Every byte not written later stays zero, and that zero ends each copied text, since memcpy
// copies no NUL.
std::vector<uint8_t> Zeroed(DatagramCode code)
{
    std::vector<uint8_t> bytes(kDatagramBufferSize, 0);
    wire::PutLittleEndian32(bytes.data(), kDatagramMagic);
    wire::PutLittleEndian32(bytes.data() + kCodeOffset, static_cast<uint32_t>(code));
    return bytes;
}

// A text with its NUL must fit between its offset and the next field.
bool Fits(std::string_view text, size_t offset, size_t fieldEnd)
{
    // Example: a MAC at 104 with the next field at 148 has 44 bytes, so at most 43 characters are
    // accepted.
    return text.size() + 1 <= fieldEnd - offset;
}

DeviceAnnouncement ReadAnnouncement(const uint8_t *b, size_t size)
{
    DeviceAnnouncement a;
    a.label = wire::GetText(b, size, kLabelOffset, kLedMacOffset);
    a.mac = wire::GetText(b, size, kLedMacOffset, kLengthOffset);
    a.length = wire::GetLittleEndian32(b, size, kLengthOffset);
    // The tag runs to the end of the received datagram instead of stopping at a following field.
    a.tag = wire::GetText(b, size, kTagOffset, size);
    return a;
}

DeviceReport ReadReport(const uint8_t *b, size_t size)
{
    DeviceReport r;
    r.mac = wire::GetText(b, size, kReportMacOffset, kSubCodeOffset);
    r.subCode = wire::GetLittleEndian16(b, size, kSubCodeOffset);
    r.result = wire::GetLittleEndian32(b, size, kResultOffset);
    r.text = wire::GetText(b, size, kReportTextOffset, size);
    return r;
}

} // namespace

std::optional<DeviceDatagram> BuildLedDatagram(std::string_view mac)
{
    if (!Fits(mac, kLedMacOffset, kLengthOffset))
        return std::nullopt;
    std::vector<uint8_t> bytes = Zeroed(DatagramCode::FlashLed);
    std::memcpy(bytes.data() + kLedMacOffset, mac.data(), mac.size());
    wire::PutLittleEndian32(bytes.data() + kLengthOffset, kLedDatagramSize);
    bytes.resize(kLedDatagramSize);
    return DeviceDatagram{std::move(bytes)};
}

std::optional<DeviceDatagram> BuildNameDatagram(std::string_view mac, std::string_view name, uint32_t length)
{
    // The announced length comes from the network: it may not reach past our buffer, and
    // it must carry the whole name with its NUL.
    if (!Fits(mac, kNameMacOffset, kNameLengthOffset) || length > kDatagramBufferSize ||
        kNameOffset + name.size() + 1 > length)
        return std::nullopt;
    std::vector<uint8_t> bytes = Zeroed(DatagramCode::SetName);
    std::memcpy(bytes.data() + kNameMacOffset, mac.data(), mac.size());
    // The name-length word is the name's end offset without its NUL: a 4-character name gives 52,
    // and the check above then demands an announced length of at least 53.
    wire::PutLittleEndian32(bytes.data() + kNameLengthOffset,
                            static_cast<uint32_t>(name.size() + kNameOffset));
    wire::PutLittleEndian16(bytes.data() + 44, kNameDirection);
    wire::PutLittleEndian16(bytes.data() + 46, kNameSubCode);
    std::memcpy(bytes.data() + kNameOffset, name.data(), name.size());
    // The check above keeps offset 48 plus the name and its NUL inside `length`, and `length` is
    // at most 512, so this only shortens the buffer.
    bytes.resize(length);
    return DeviceDatagram{std::move(bytes)};
}

std::optional<ParsedDatagram> ParseDeviceDatagram(const uint8_t *bytes, size_t size)
{
    // At least 8 bytes are needed for the magic word and the code word.
    if (bytes == nullptr || size < kCodeOffset + 4 ||
        wire::GetLittleEndian32(bytes, size, 0) != kDatagramMagic)
        return std::nullopt;
    ParsedDatagram parsed;
    parsed.code = wire::GetLittleEndian32(bytes, size, kCodeOffset);
    // An announcement shorter than 152 bytes fails this test, then fails the report's code test,
    // and ends empty.
    if (parsed.code == static_cast<uint32_t>(DatagramCode::Announcement) && size >= kLengthOffset + 4) {
        parsed.announcement = ReadAnnouncement(bytes, size);
        return parsed;
    }
    if (parsed.code == static_cast<uint32_t>(DatagramCode::Report) && size >= kResultOffset + 4) {
        parsed.report = ReadReport(bytes, size);
        return parsed;
    }
    return std::nullopt;
}
