#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/TextCodec.h"

// An INI file with the semantics of Windows profile files:
// - section and key names match without regard to case; a value is the text after the
//   first "=", blanks trimmed; a missing file, section or key yields the default;
// - with duplicate sections or keys the first one wins, for reading and for writing;
// - writing one key keeps every other line, comment and their order, and appends a
//   missing section or key.
// Text is UTF-8 inside and GBK in the file (see TextCodec.h).

// Buffer size of real-valued and numeric-text keys.
constexpr size_t kIniNumberBuffer = 500;

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Conversions used by the reading rules. Both yield 0 for text that does not start with
// a number; they saturate instead of overflowing.
int ParseProfileInt(std::string_view text, int defaultValue); // empty text: default
int ParseAtoi(std::string_view text);
double ParseAtof(std::string_view text); // C locale; non-finite results read as 0

// Cuts a value the way a Windows text buffer of bufferSize bytes does: at most
// bufferSize - 1 bytes of the GBK text, never half a character.
std::string CutToBuffer(std::string_view utf8, size_t bufferSize);

// One parsed copy of a file. Not thread-safe; each reader uses its own copy.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument Parse(std::string_view bytes);

    // The trimmed value as UTF-8, or nullopt when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Profile reading rules.
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          size_t bufferSize) const;
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    int GetAtoi(std::string_view section, std::string_view key, std::string_view defaultText,
                size_t bufferSize = kIniNumberBuffer) const;
    double GetAtof(std::string_view section, std::string_view key, std::string_view defaultText,
                   size_t bufferSize = kIniNumberBuffer) const;

    // Sets one key, replacing the first occurrence or appending it. Returns false (and
    // changes nothing) for a name or value that cannot be stored in a line of its own.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    // The file's bytes: untouched lines byte for byte, changed ones in GBK. nullopt when
    // a changed text cannot be written in the file's encoding.
    std::optional<std::string> Serialize() const;

private:
    enum class Kind { Other, Section, BrokenSection, Key };
    struct Line {
        std::string raw;  // original bytes, line end included; empty for new lines
        std::string text; // UTF-8, line end removed
        bool changed = false;
    };
    struct SectionIndex {
        size_t header = 0;
        size_t end = 0; // one past the last line of the section
        std::unordered_map<std::string, size_t> keys;
    };

    void AddLine(std::string raw, std::string text);
    void Reindex();
    void InsertLine(size_t at, std::string text);
    void EnsureLastLineEnded();
    const SectionIndex *FindSection(std::string_view section) const;

    FileEncoding m_encoding = FileEncoding::Gbk;
    std::string m_bom;
    std::string m_newline = "\r\n";
    std::vector<Line> m_lines;
    std::unordered_map<std::string, SectionIndex> m_sections;
};

// The file itself. Every read opens the file afresh, so a value written by one part of
// the program is seen by the next reader. Writes are atomic (temporary file in the same
// directory, fsync, rename) and serialised by one process-wide lock, so a crash never
// leaves a half-written file and two threads writing different keys lose nothing.
// A failed write leaves the old file whole and returns false. Callable from any thread.
class IniFile {
public:
    explicit IniFile(std::string path) : m_path(std::move(path)) {}
    const std::string &Path() const { return m_path; }

    // The file as it is now; an empty document when it is missing or unreadable.
    IniDocument Read() const;

    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          size_t bufferSize) const;
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    int GetAtoi(std::string_view section, std::string_view key, std::string_view defaultText,
                size_t bufferSize = kIniNumberBuffer) const;
    double GetAtof(std::string_view section, std::string_view key, std::string_view defaultText,
                   size_t bufferSize = kIniNumberBuffer) const;

    bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;
    bool WriteInt(std::string_view section, std::string_view key, int value) const; // "%d"
    // Several keys in one rewrite, applied in order: the same file as one write per key.
    bool WriteStrings(std::span<const IniEntry> entries) const;

private:
    std::string m_path;
};

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string &path);
