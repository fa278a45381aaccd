#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text in the settings and list files is GBK, as on the operators' Windows workstations;
// inside the program it is UTF-8. A file whose bytes are valid UTF-8 (with or without a
// BOM) is taken as UTF-8, because an operator may have saved it that way. Thread-safe.

enum class FileEncoding {
    Gbk,  // also pure ASCII and empty files
    Utf8, // valid UTF-8 holding at least one non-ASCII byte, or a BOM
};

bool IsValidUtf8(std::string_view bytes);
bool IsAscii(std::string_view bytes);

// Which encoding a file's whole content is read with.
FileEncoding DetectEncoding(std::string_view bytes);

// Strips a UTF-8 byte order mark when there is one.
std::string_view StripUtf8Bom(std::string_view bytes);

// GBK bytes to UTF-8. A byte sequence that is not GBK becomes U+FFFD per byte, so junk
// still yields the readable rest.
std::string GbkToUtf8(std::string_view gbk);

// GbkToUtf8 for many short texts (the lines of one file): one conversion descriptor for
// all of them. Not thread-safe; one per thread.
class GbkDecoder {
public:
    GbkDecoder();
    ~GbkDecoder();
    GbkDecoder(const GbkDecoder &) = delete;
    GbkDecoder &operator=(const GbkDecoder &) = delete;
    std::string Decode(std::string_view gbk);

private:
    void *m_cd;
};

// UTF-8 to GBK; nullopt when the text holds a character GBK cannot represent.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// A whole file's bytes to UTF-8 text by DetectEncoding (BOM removed).
std::string DecodeFileText(std::string_view bytes);
