#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device broadcast protocol on UDP 6667: a little-endian magic word, a code and
// fixed-offset fields. Datagrams are built in a zeroed 512-byte buffer.

constexpr uint32_t kDatagramMagic = 0xF05A5A41;
constexpr size_t kDatagramBufferSize = 512;
constexpr size_t kLedDatagramSize = 256;
constexpr int kDatagramPort = 6667;

enum class DatagramCode : uint32_t { Announcement = 1, FlashLed = 4, SetName = 5, Report = 6 };

// Sub-codes of a code-6 report.
enum class ReportSubCode : uint16_t {
    Ignored = 3,
    FirmwareUpdated = 4,
    PoolsWritten = 7,
    NameSet = 20,
    NameRead = 21
};

struct DeviceDatagram {
    std::vector<uint8_t> bytes; // exactly the bytes to send
};

// Code 4: flash the LED of the miner with this MAC text; 256 bytes. Empty when the MAC
// text does not fit its field.
std::optional<DeviceDatagram> BuildLedDatagram(std::string_view mac);

// Code 5: give the miner with this MAC text a name. `length` is the datagram length the
// miner announced (offset 148 of its code-1 datagram). Empty when the MAC or the name
// does not fit its field, or the length cannot hold the name or exceeds 512 bytes.
std::optional<DeviceDatagram> BuildNameDatagram(std::string_view mac, std::string_view name, uint32_t length);

// Code 1, a miner asking to be named.
struct DeviceAnnouncement {
    std::string label;   // 8: shown to the operator
    std::string mac;     // 104
    uint32_t length = 0; // 148: the length to answer with
    std::string tag;     // 220: must not be empty for the announcement to count
};

// Code 6, a miner reporting the result of a job.
struct DeviceReport {
    std::string mac;      // 8
    uint16_t subCode = 0; // 46
    uint32_t result = 0;  // 48: non-zero is success
    std::string text;     // 52: the name for sub-codes 20 and 21
    bool Succeeded() const { return result != 0; }
};

struct ParsedDatagram {
    uint32_t code = 0;
    std::optional<DeviceAnnouncement> announcement; // code 1
    std::optional<DeviceReport> report;             // code 6
};

// Reads a received datagram. Empty without the magic word, with a code other than 1 or 6,
// or when the datagram ends before the fields its code needs (an announcement needs its
// length word; a report its result word). Texts end at their NUL, their field's end or
// the datagram's end.
std::optional<ParsedDatagram> ParseDeviceDatagram(const uint8_t *bytes, size_t size);
