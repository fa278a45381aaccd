#include "core/TextCodec.h"

#include <cerrno>

#include <iconv.h>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// One iconv conversion descriptor per call: descriptors carry shift state and are not
// safe to share between threads.
class IconvHandle {
public:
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
    char *inPtr = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    char buffer[4096];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        size_t rc = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
            break;
    }
    return in.size() - inLeft;
}

size_t Utf8SequenceLength(unsigned char lead)
{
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
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        size_t len = Utf8SequenceLength(lead);
        if (len == 0 || i + len > bytes.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(bytes[i + k])))
                return false;
        }
        if (len >= 3) {
            auto second = static_cast<unsigned char>(bytes[i + 1]);
            // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
                return false;
        }
        i += len;
    }
    return true;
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
        return IsValidUtf8(bytes) ? FileEncoding::Utf8 : FileEncoding::Gbk;
    if (IsAscii(bytes) || !IsValidUtf8(bytes))
        return FileEncoding::Gbk;
    return FileEncoding::Utf8;
}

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
    if (!cd.Valid()) {
        for (char c : gbk) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.push_back(c);
            else
                out.append(kReplacement);
        }
        return out;
    }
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

std::string GbkToUtf8(std::string_view gbk)
{
    GbkDecoder decoder;
    return decoder.Decode(gbk);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    IconvHandle cd("GBK", "UTF-8");
    if (!cd.Valid())
        return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    if (ConvertRun(cd, utf8, out) != utf8.size())
        return std::nullopt;
    return out;
}

std::string DecodeFileText(std::string_view bytes)
{
    if (DetectEncoding(bytes) == FileEncoding::Utf8)
        return std::string(StripUtf8Bom(bytes));
    return GbkToUtf8(bytes);
}
