/*
 * Converts text between UTF-8 and GBK with iconv, checks and repairs UTF-8, and guesses which of
 * the two encodings a file's bytes are in. DetectEncoding tries a BOM, then a marker first line,
 * then sends ASCII or invalid UTF-8 to GBK; bytes that read both ways are scored by PlausibilityOf
 * against a GB2312 hanzi table built once from iconv. DecodeFileText joins detection to
 * DecodeText, while EncodeText and Utf8ToGbk go the other way and return nullopt when the text has
 * no form in the target. GbkDecoder opens its descriptor lazily and resets it before every
 * conversion; GbkSortKey builds byte-comparable keys in GBK order.
 */
#include "core/TextCodec.h"

#include <array>
#include <bitset>
#include <cerrno>
#include <memory>

#include <iconv.h>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// One iconv conversion descriptor per call: descriptors carry shift state and are not
// safe to share between threads.
class IconvHandle {
public:
    // iconv_open reports failure as (iconv_t)-1; Valid tests for that, and the destructor closes
    // only a descriptor that opened.
    IconvHandle(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (Valid())
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Converts as much as possible; stops at the first invalid or incomplete sequence.
// Returns the number of input bytes consumed.
size_t ConvertRun(const IconvHandle &cd, std::string_view in, std::string &out)
{
    // The POSIX iconv signature takes a non-const input pointer even though it only reads through
    // it.
    char *inPtr = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    char buffer[4096];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        // E2BIG only means the 4096-byte buffer filled: the converted part is appended and the
        // loop goes on from where iconv stopped. Any other error leaves inPtr at the bad or
        // truncated sequence, so the return counts only the bytes before it.
        size_t rc = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
            break;
    }
    return in.size() - inLeft;
}

size_t Utf8SequenceLength(unsigned char lead)
{
    // Continuation bytes 0x80..0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF get 0,
    // meaning no sequence starts there.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at bytes[i], 0 when there is none.
size_t ValidSequenceAt(std::string_view bytes, size_t i)
{
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t len = Utf8SequenceLength(lead);
    // A sequence cut off by the end of the text counts as invalid.
    if (len == 0 || i + len > bytes.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(bytes[i + k])))
            return 0;
    }
    // E0 needs a second byte of A0 or more, ED one below A0 (ED A0 80 would be U+D800), F0 one of
    // 90 or more, and F4 one below 90.
    if (len >= 3) {
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return 0;
    }
    return len;
}

// Calls fn(code point) for every character of valid UTF-8 text.
template <typename Fn> void ForEachCodePoint(std::string_view utf8, Fn fn)
{
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        size_t len = Utf8SequenceLength(lead);
        if (len == 0 || i + len > utf8.size())
            return;
        // Callers pass text already checked as UTF-8, since continuation bytes are not checked
        // here. Example: E4 B8 AD gives 4, then (4<<6)|0x38 = 0x138, then (0x138<<6)|0x2D =
        // 0x4E2D.
        char32_t cp = len == 1   ? lead
                      : len == 2 ? (lead & 0x1Fu)
                      : len == 3 ? (lead & 0x0Fu)
                                 : (lead & 0x07u);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        fn(cp);
        i += len;
    }
}

// The Chinese characters of GB2312, the set every Chinese text of the operators is
// written in: level 1 holds the 3,755 common ones, level 2 the 3,008 rarer ones.
struct CommonHanzi {
    std::bitset<0x10000> level1;
    std::bitset<0x10000> level2;
};

const CommonHanzi &Gb2312Hanzi()
{
    // Built on first use under static initialisation. Rows 0xB0..0xF7 with trail bytes 0xA1..0xFE
    // are the GB2312 hanzi rows: leads up to 0xD7 fill level 1, the rest level 2. If GBK cannot be
    // opened, both sets stay empty and hanzi score as rare ideographs.
    static const CommonHanzi tables = [] {
        auto hanzi = std::make_unique<CommonHanzi>();
        IconvHandle cd("UTF-32LE", "GBK");
        if (!cd.Valid())
            return *hanzi;
        for (int lead = 0xB0; lead <= 0xF7; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                std::string out;
                // Only a pair that converts completely into exactly one UTF-32 character is
                // recorded.
                if (ConvertRun(cd, std::string_view(in, 2), out) != 2 || out.size() != 4)
                    continue;
                // UTF-32LE puts the least significant byte first.
                char32_t cp = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                              static_cast<unsigned char>(out[2]) << 16 |
                              static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
                // The bitsets cover only the BMP, so any larger code point is skipped.
                if (cp < 0x10000)
                    (lead <= 0xD7 ? hanzi->level1 : hanzi->level2).set(cp);
            }
        }
        return *hanzi;
    }();
    return tables;
}

bool InRange(char32_t cp, char32_t first, char32_t last)
{
    return cp >= first && cp <= last;
}

// How much one character speaks for a reading of the operators' files.
int PlausibilityOf(char32_t cp, const CommonHanzi &hanzi)
{
    // ASCII reads the same in both encodings, so it tips neither score.
    if (cp < 0x80)
        return 0;
    if (cp < 0x10000 && hanzi.level1.test(cp))
        return 4;
    if (cp < 0x10000 && hanzi.level2.test(cp))
        return 2;
    // CJK and fullwidth punctuation, general punctuation (dashes, quotes, ellipsis), the
    // Latin-1 signs a Chinese text uses (· × ÷ ° ±), letterlike symbols such as ℃ and №.
    if (InRange(cp, 0x3000, 0x303F) || InRange(cp, 0xFF01, 0xFF5E) || InRange(cp, 0xFFE0, 0xFFE5) ||
        InRange(cp, 0x2010, 0x203B) || InRange(cp, 0x2100, 0x2122) || cp == 0xB7 || cp == 0xD7 ||
        cp == 0xF7 || cp == 0xB0 || cp == 0xB1)
        return 2;
    // Rare ideographs, and accented Latin letters.
    if (InRange(cp, 0x3400, 0x4DBF) || InRange(cp, 0x4E00, 0x9FFF) || InRange(cp, 0xF900, 0xFAFF) ||
        InRange(cp, 0xC0, 0x24F))
        return -1;
    // Cyrillic, Greek, Hebrew, Arabic, symbols, private use and the rest: scripts that
    // GBK read as UTF-8 lands in, and these files do not hold.
    return -3;
}

// Sums the per-character weights. Example: two level-1 hanzi and a fullwidth comma score 4 + 4 + 2
// = 10.
long long PlausibilityOf(std::string_view utf8)
{
    const CommonHanzi &hanzi = Gb2312Hanzi();
    long long score = 0;
    ForEachCodePoint(utf8, [&](char32_t cp) { score += PlausibilityOf(cp, hanzi); });
    return score;
}

constexpr std::string_view kGbkMarker = "; -*- coding: gbk -*-";
constexpr std::string_view kUtf8Marker = "; -*- coding: utf-8 -*-";

std::optional<FileEncoding> MarkedEncoding(std::string_view bytes)
{
    // Without a newline the whole text is the first line; the marker must be the entire line, and
    // a CRLF ending is accepted.
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    if (first == kGbkMarker)
        return FileEncoding::Gbk;
    if (first == kUtf8Marker)
        return FileEncoding::Utf8;
    return std::nullopt;
}

} // namespace

bool IsAscii(std::string_view bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool IsValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        size_t len = ValidSequenceAt(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t len = ValidSequenceAt(bytes, i);
        if (len == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

std::string_view StripUtf8Bom(std::string_view bytes)
{
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        bytes.remove_prefix(kUtf8Bom.size());
    return bytes;
}

FileEncoding DetectEncoding(std::string_view bytes)
{
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        return FileEncoding::Utf8;
    if (std::optional<FileEncoding> marked = MarkedEncoding(bytes))
        return *marked;
    // Pure ASCII reads the same either way, and bytes that are not UTF-8 can only be GBK.
    if (IsAscii(bytes) || !IsValidUtf8(bytes))
        return FileEncoding::Gbk;
    GbkDecoder decoder;
    // Example: UTF-8 bytes ending in a lone high byte, such as E4 B8 AD, leave GBK an incomplete
    // trailing sequence, so strict decoding fails and UTF-8 wins. Ties also go to UTF-8.
    std::optional<std::string> asGbk = decoder.DecodeStrict(bytes);
    if (!asGbk)
        return FileEncoding::Utf8;
    return PlausibilityOf(*asGbk) > PlausibilityOf(bytes) ? FileEncoding::Gbk : FileEncoding::Utf8;
}

std::string_view EncodingMarkerLine(FileEncoding encoding)
{
    return encoding == FileEncoding::Gbk ? kGbkMarker : kUtf8Marker;
}

// m_cd holds an IconvHandle created at the first non-ASCII decode and deleted by the destructor;
// while it is null the delete does nothing.
GbkDecoder::GbkDecoder() : m_cd(nullptr) {}

GbkDecoder::~GbkDecoder()
{
    delete static_cast<IconvHandle *>(m_cd);
}

std::string GbkDecoder::Decode(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::string(gbk);
    if (!m_cd)
        m_cd = new IconvHandle("UTF-8", "GBK");
    const IconvHandle &cd = *static_cast<IconvHandle *>(m_cd);
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    // Without a descriptor ASCII bytes pass through and every high byte becomes U+FFFD.
    if (!cd.Valid()) {
        for (char c : gbk) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.push_back(c);
            else
                out.append(kReplacement);
        }
        return out;
    }
    // Clears any shift state left from the previous call on this shared descriptor.
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    while (!gbk.empty()) {
        size_t used = ConvertRun(cd, gbk, out);
        gbk.remove_prefix(used);
        if (gbk.empty())
            break;
        // Skip one undecodable byte and start afresh from a clean state.
        out.append(kReplacement);
        gbk.remove_prefix(1);
        iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::optional<std::string> GbkDecoder::DecodeStrict(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::string(gbk);
    if (!m_cd)
        m_cd = new IconvHandle("UTF-8", "GBK");
    const IconvHandle &cd = *static_cast<IconvHandle *>(m_cd);
    if (!cd.Valid())
        return std::nullopt;
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    // Any byte that is undecodable or truncated fails the whole text instead of being replaced.
    if (ConvertRun(cd, gbk, out) != gbk.size())
        return std::nullopt;
    return out;
}

std::string GbkToUtf8(std::string_view gbk)
{
    GbkDecoder decoder;
    return decoder.Decode(gbk);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    // ASCII is byte-identical in UTF-8 and GBK.
    if (IsAscii(utf8))
        return std::string(utf8);
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    IconvHandle cd("GBK", "UTF-8");
    if (!cd.Valid())
        return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    // A character with no GBK form stops iconv, so the text cannot be stored and nullopt is
    // returned.
    if (ConvertRun(cd, utf8, out) != utf8.size())
        return std::nullopt;
    return out;
}

std::optional<std::string> EncodeText(std::string_view utf8, FileEncoding encoding)
{
    if (encoding == FileEncoding::Gbk)
        return Utf8ToGbk(utf8);
    // For a UTF-8 target, valid text passes through unchanged.
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    return std::string(utf8);
}

std::string DecodeText(std::string_view bytes, FileEncoding encoding)
{
    // UTF-8 decoding never fails: each invalid byte becomes U+FFFD.
    return encoding == FileEncoding::Utf8 ? SanitizeUtf8(bytes) : GbkToUtf8(bytes);
}

std::string GbkSortKey(std::string_view utf8)
{
    // Only ASCII letters are folded; the bytes of multibyte UTF-8 characters are all 0x80 or above
    // and stay as they are.
    std::string lowered(utf8);
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (IsAscii(lowered))
        return lowered;
    // One descriptor per thread: a sort makes a key of every cell of a column.
    thread_local const IconvHandle cd("GBK", "UTF-8");
    std::string key;
    key.reserve(lowered.size());
    std::string_view rest = lowered;
    while (!rest.empty()) {
        if (cd.Valid()) {
            iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
            rest.remove_prefix(ConvertRun(cd, rest, key));
            if (rest.empty())
                break;
        }
        // Above every GBK lead byte (0x81..0xFE): the character, or the byte that is no
        // character, keeps its own bytes behind the mark.
        size_t length = Utf8SequenceLength(static_cast<unsigned char>(rest.front()));
        if (length == 0 || length > rest.size() || !IsValidUtf8(rest.substr(0, length)))
            length = 1;
        if (static_cast<unsigned char>(rest.front()) >= 0x80)
            key.push_back('\xFF');
        key.append(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return key;
}

std::string DecodeFileText(std::string_view bytes)
{
    FileEncoding encoding = DetectEncoding(bytes);
    // The BOM is removed only when the text is read as UTF-8, so the decoded result never begins
    // with it.
    return DecodeText(encoding == FileEncoding::Utf8 ? StripUtf8Bom(bytes) : bytes, encoding);
}
