/*
 * Encodes and decodes the device service's fixed-size binary requests and replies, its 256-byte
 * broadcast datagrams, and the request texts of the JSON command port. The byte-order helpers are
 * the base of everything else: a service request head is big-endian, while parameter words and
 * datagram fields are little-endian. Decoders check a request or datagram against the layout its
 * code demands and explain any mismatch. Builders start from zero-filled buffers, so any field
 * they do not write reads as zero or as an empty NUL-terminated text. JSON requests are framed
 * with CompleteJsonObject and then searched as plain text by ParseJsonRequest.
 */
#include "minersim/Wire.h"

#include <cstring>

#include "minersim/Farm.h"

namespace minersim {

uint32_t ReadBe32(const unsigned char *p)
{
    // Most significant byte first: the bytes 00 00 01 02 give 258.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t ReadLe32(const unsigned char *p)
{
    // Least significant byte first: the same bytes 00 00 01 02 give 0x02010000.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t ReadLe16(const unsigned char *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void WriteLe32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void WriteLe16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

std::string FieldText(std::string_view bytes, size_t offset, size_t size)
{
    // An offset past the end gives an empty text. A field cut short by the end of the bytes is
    // shortened by substr rather than read out of range.
    if (offset >= bytes.size())
        return {};
    std::string_view field = bytes.substr(offset, size);
    // Without a NUL, npos makes the next substr keep the whole field.
    size_t nul = field.find('\0');
    return std::string(field.substr(0, nul));
}

std::string Hex(std::string_view bytes, size_t max)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Only the first max bytes are shown, two lowercase digits each; the byte 0xAB becomes "ab".
    size_t n = bytes.size() < max ? bytes.size() : max;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool DecodeServiceRequest(std::string_view bytes, ServiceRequest &out, std::string *why)
{
    // why must point to a string, because every refusal writes its reason through it.
    if (bytes.size() != kRequestSize) {
        *why = "request of " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    out.version = ReadBe32(p);
    out.restLength = ReadBe32(p + 4);
    out.flag = ReadBe32(p + 8);
    out.code = ReadBe32(p + 12);
    out.paramLengthRaw = ReadLe32(p + 16);
    // The rest-length word counts the bytes after the first two words, so a whole request must
    // announce kRequestSize - 8.
    if (out.version != 1 || out.restLength != kRequestSize - 8) {
        *why = "bad head (version " + std::to_string(out.version) + ", length " +
               std::to_string(out.restLength) + ")";
        return false;
    }
    // The service takes the parameter area by the flag and the length word, so a request
    // whose words disagree with its code is one it cannot act on. Unknown codes are left to
    // the caller, which logs them as such.
    auto refuse = [&](const std::string &what) {
        *why = what + " for code " + std::to_string(out.code);
        return false;
    };
    switch (out.code) {
    case 4:
    case 7:
    case 12: {
        if (out.flag != 1)
            return refuse("parameter flag " + std::to_string(out.flag));
        // The text length is the one word in the service's own (little-endian) order.
        uint32_t length = out.paramLengthRaw;
        // Accepts only texts of at most 1023 bytes with no NUL inside and a NUL right after. The
        // largest length reads up to byte 1043, the last byte of the request. A length of 5 with
        // "pools" at 20 and a NUL at 25 passes.
        if (length > 1023 || std::memchr(p + 20, 0, length) != nullptr || p[20 + length] != 0)
            return refuse("text length " + std::to_string(length) + " not matching the text");
        out.text.assign(bytes.data() + 20, length);
        return true;
    }
    case 6:
        if (out.flag != 1)
            return refuse("parameter flag " + std::to_string(out.flag));
        // Code 6 reads its length word big-endian and requires 16, the four parameter words that
        // follow.
        if (ReadBe32(p + 16) != 16)
            return refuse("parameter length " + std::to_string(ReadBe32(p + 16)));
        // The four parameter words are little-endian, unlike the head.
        out.packageSize = (uint64_t(ReadLe32(p + 20)) << 32) | ReadLe32(p + 24);
        out.toolBuildRevision = ReadLe32(p + 28);
        out.toolMajorMinor = ReadLe32(p + 32);
        return true;
    case 5:
    case 9:
    case 10:
    case 11: {
        // Code 5 must carry flag 1, and codes 9, 10 and 11 flag 0; none of them may announce
        // parameter bytes.
        uint32_t flag = out.code == 5 ? 1 : 0;
        if (out.flag != flag)
            return refuse("parameter flag " + std::to_string(out.flag));
        if (out.paramLengthRaw != 0)
            return refuse("parameter length " + std::to_string(out.paramLengthRaw));
        return true;
    }
    default:
        return true;
    }
}

std::string BuildServiceReply(std::string_view status, std::string_view body)
{
    std::string reply(kReplySize, '\0');
    // The status is cut to 8 characters. An 8-character status such as "SENDFILE" fills its field
    // with no NUL of its own, and the zero bytes from 16 on follow it.
    reply.replace(8, status.size() < 8 ? status.size() : 8, status.substr(0, 8));
    if (!body.empty())
        reply.replace(48, body.size() < 1024 ? body.size() : 1024, body.substr(0, 1024));
    return reply;
}

std::string BuildSendFileHead(uint32_t length)
{
    std::string reply = BuildServiceReply("SENDFILE");
    // The length word sits in the zeroed gap between the status field and the body.
    WriteLe32(reinterpret_cast<unsigned char *>(reply.data()) + 44, length);
    return reply;
}

namespace {

void PutText(std::string &buffer, size_t offset, size_t room, const std::string &text)
{
    // Keep the terminating NUL inside the field.
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    buffer.replace(offset, n, text.substr(0, n));
}

} // namespace

std::string BuildIdentityBody(const std::string &name, const std::string &mac, const std::string &version,
                              int64_t seconds)
{
    // Offsets here count from the body's start, which the reply places at 48; the comments give
    // the resulting reply offsets.
    std::string body(1024, '\0');
    PutText(body, 0, 100, name);                     // reply offset 48
    PutText(body, 100, 32, mac);                     // 148
    PutText(body, 132, 32, version);                 // 180
    PutText(body, 164, 32, std::to_string(seconds)); // 212
    return body;
}

std::string BuildAnnouncement(const std::string &label, const std::string &mac, uint32_t magic)
{
    std::string d(256, '\0');
    auto *p = reinterpret_cast<unsigned char *>(d.data());
    WriteLe32(p, magic);
    // Word 4 holds the datagram code, 1 for an announcement. The word at 148 repeats the datagram
    // size, the same 256 that DatagramFault requires of a code-4 datagram.
    WriteLe32(p + 4, 1);
    PutText(d, 8, 96, label);
    PutText(d, 104, 44, mac);
    WriteLe32(p + 148, 256);
    PutText(d, 220, 36, "identify");
    return d;
}

std::string BuildResultReport(const std::string &mac, uint16_t subCode, uint32_t result,
                              const std::string &text, uint32_t magic)
{
    std::string d(256, '\0');
    auto *p = reinterpret_cast<unsigned char *>(d.data());
    WriteLe32(p, magic);
    // Code 6 is the result report. The MAC field ends at 46, where the 16-bit sub-code starts, and
    // the text takes the rest up to 256.
    WriteLe32(p + 4, 6);
    PutText(d, 8, 38, mac);
    WriteLe16(p + 46, subCode);
    WriteLe32(p + 48, result);
    PutText(d, 52, 204, text);
    return d;
}

bool DecodeDatagram(std::string_view bytes, DeviceDatagram &out)
{
    // Eight bytes are the least that holds the magic and the code. Shorter text fields come out
    // empty or cut short through FieldText.
    if (bytes.size() < 8)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    out.magic = ReadLe32(p);
    out.code = ReadLe32(p + 4);
    out.macAt8 = FieldText(bytes, 8, 32);
    out.macAt104 = FieldText(bytes, 104, 44);
    // The name runs to the first NUL or the end of the datagram, whatever its size.
    out.nameAt48 = FieldText(bytes, 48, bytes.size() > 48 ? bytes.size() - 48 : 0);
    // The words at 40 to 47 and at 148 are read only when the datagram reaches them. Otherwise
    // they keep what out held before, which is zero for a fresh DeviceDatagram.
    if (bytes.size() >= 48) {
        out.lengthAt40 = ReadLe32(p + 40);
        out.at44 = ReadLe16(p + 44);
        out.at46 = ReadLe16(p + 46);
    }
    if (bytes.size() >= 152)
        out.lengthAt148 = ReadLe32(p + 148);
    return true;
}

std::string DatagramFault(const DeviceDatagram &d, size_t size)
{
    if (d.code == 4 && (size != 256 || d.lengthAt148 != 256))
        return "LED datagram of " + std::to_string(size) + " bytes, length word " +
               std::to_string(d.lengthAt148);
    // A name datagram must announce its own size at 40: the name "rig7" gives 4 + 48 = 52. It must
    // also carry 2 at 44 and 20 at 46. Codes other than 4 and 5 are never faulted.
    if (d.code == 5 && (d.lengthAt40 != d.nameAt48.size() + 48 || d.at44 != 2 || d.at46 != 20))
        return "name datagram with " + std::to_string(d.lengthAt40) + " at 40, " + std::to_string(d.at44) +
               " at 44, " + std::to_string(d.at46) + " at 46";
    return {};
}

size_t CompleteJsonObject(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool started = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Braces inside strings are skipped, and a backslash shields the next character, so in
        // {"a":"\"}"} only the final brace closes the object.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
            started = true;
        } else if (c == '}') {
            // For {"a":{"b":1}}x the depth returns to 0 at the second closing brace, and the
            // function returns 13, the length without the trailing x.
            if (--depth == 0 && started)
                return i + 1;
        }
    }
    // Zero tells the caller to wait for more bytes before parsing.
    return 0;
}

namespace {

// The text value of "key": from the opening quote after the colon up to the quote that is
// followed (after blanks) by a comma or a closing brace; parameters come unescaped.
bool MemberText(std::string_view text, std::string_view key, std::string &value)
{
    std::string quoted = "\"" + std::string(key) + "\"";
    // The first occurrence of the quoted key counts, even when it stands inside another value.
    size_t k = text.find(quoted);
    if (k == std::string_view::npos)
        return false;
    size_t colon = text.find(':', k + quoted.size());
    if (colon == std::string_view::npos)
        return false;
    size_t open = text.find('"', colon + 1);
    if (open == std::string_view::npos)
        return false;
    // A quote followed by a letter is taken as part of the value. For "parameter":"0,"x"} the
    // value becomes 0,"x, because only the last quote is followed by a closing brace.
    for (size_t close = text.find('"', open + 1); close != std::string_view::npos;
         close = text.find('"', close + 1)) {
        size_t next = text.find_first_not_of(" \t\r\n", close + 1);
        if (next == std::string_view::npos || text[next] == ',' || text[next] == '}') {
            value = std::string(text.substr(open + 1, close - open - 1));
            return true;
        }
    }
    return false;
}

} // namespace

bool ParseJsonRequest(std::string_view text, std::string &command, std::string &parameter)
{
    // A request without "parameter" is still valid and leaves parameter empty, instead of keeping
    // an earlier value.
    parameter.clear();
    if (!MemberText(text, "command", command))
        return false;
    MemberText(text, "parameter", parameter);
    return true;
}

} // namespace minersim
