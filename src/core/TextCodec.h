#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text in the settings and list files is GBK, as on the operators' Windows workstations;
// an operator may also have saved a file as UTF-8 on another system, with or without a
// byte order mark. Inside the program text is UTF-8. Thread-safe.
//
// One rule decides how a whole file is read (config.ini, the switch file, the all-devices
// file, an imported list), in this order:
// 1. a UTF-8 byte order mark: UTF-8;
// 2. a first line that is exactly an encoding marker (see EncodingMarkerLine): that encoding;
// 3. no byte above 127, or bytes that are not UTF-8: GBK;
// 4. otherwise the reading that is more plausible for the operators' texts. Many common
//    Chinese characters have GBK bytes that are also valid UTF-8 (一 is D2 BB, which
//    UTF-8 reads as Cyrillic), so validity alone cannot decide: both readings are scored
//    by what their characters are (common Chinese characters and CJK punctuation score
//    high, rare ideographs low, other scripts below zero) and GBK must score higher to win.

enum class FileEncoding {
    Gbk,  // also pure ASCII and empty files, and every new file
    Utf8, // with or without a byte order mark
};

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsValidUtf8(std::string_view bytes);
bool IsAscii(std::string_view bytes);

// Which encoding a file's whole content is read with.
FileEncoding DetectEncoding(std::string_view bytes);

// A comment line that fixes how the file is read, for a file whose text would otherwise
// be read the other way (no line end). A writer puts it first when needed.
std::string_view EncodingMarkerLine(FileEncoding encoding);

// Strips a UTF-8 byte order mark when there is one.
std::string_view StripUtf8Bom(std::string_view bytes);

// GBK bytes to UTF-8. A byte sequence that is not GBK becomes U+FFFD per byte, so junk
// still yields the readable rest.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 bytes as valid UTF-8: every byte of a broken sequence becomes U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// GbkToUtf8 for many short texts (the lines of one file): one conversion descriptor for
// all of them. Not thread-safe; one per thread.
class GbkDecoder {
public:
    GbkDecoder();
    ~GbkDecoder();
    GbkDecoder(const GbkDecoder &) = delete;
    GbkDecoder &operator=(const GbkDecoder &) = delete;
    std::string Decode(std::string_view gbk);
    // nullopt when the bytes are not entirely GBK.
    std::optional<std::string> DecodeStrict(std::string_view gbk);

private:
    void *m_cd;
};

// UTF-8 to GBK; nullopt when the text holds a character GBK cannot represent.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// UTF-8 text to the bytes of a file in the given encoding; nullopt when the encoding
// cannot hold one of its characters or the text is not valid UTF-8.
std::optional<std::string> EncodeText(std::string_view utf8, FileEncoding encoding);

// The bytes of one line or field of a file read with the given encoding, as UTF-8.
std::string DecodeText(std::string_view bytes, FileEncoding encoding);

// The key that orders texts the way the operators' GBK texts order: ASCII letters folded
// to lower case, then the GBK bytes, so comparing two keys byte by byte (unsigned) gives
// their order (Chinese by GB2312 code, which is pinyin order for the common characters,
// after ASCII). A character that GBK cannot hold sorts after every GBK character, by its
// UTF-8 bytes. The key's length is the text's length in GBK. Thread-safe.
std::string GbkSortKey(std::string_view utf8);

// A whole file's bytes to UTF-8 text by DetectEncoding (BOM removed).
std::string DecodeFileText(std::string_view bytes);
