#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Reporting.h"
#include "core/TextCodec.h"

// An INI file with the semantics of Windows profile files:
// - section and key names match without regard to case; a value is the text after the
//   first "=", blanks trimmed; a missing file, section or key yields the default;
// - with duplicate sections or keys the first one wins, for reading and for writing;
// - writing one key keeps every other line, comment and their order, and appends a
//   missing section or key.
// Text is UTF-8 inside; in the file it is in the file's own encoding (see TextCodec.h).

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

// Why a key was not written.
enum class IniRefusal {
    NotOneLine,    // a line break in the value, or a name that cannot head or key a line
    NotInEncoding, // a character the file's encoding cannot hold (or text that is not UTF-8)
};

// One parsed copy of a file. Not thread-safe; each reader uses its own copy.
// The file keeps its encoding (TextCodec.h): a UTF-8 file stays UTF-8 and keeps its byte
// order mark or its lack of one, a GBK file stays GBK, a new file is GBK. Lines that no
// write touched keep their bytes exactly.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument Parse(std::string_view bytes);

    FileEncoding Encoding() const { return m_encoding; }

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

    // Every (section, key) that Find finds, names lower-cased.
    std::vector<std::pair<std::string, std::string>> Keys() const;

    // Sets one key, replacing the first occurrence or appending it after the last line of
    // its section (a missing section is appended to the file). On a refusal nothing
    // changes. The cost does not depend on the size of the file.
    std::optional<IniRefusal> Set(std::string_view section, std::string_view key, std::string_view value);

    // The file's bytes. When the changed text would make the file read in the other
    // encoding, an encoding marker line goes first, so every value reads back as written.
    std::string Serialize() const;

private:
    struct Line {
        std::string raw;  // the bytes in the file, line end included
        std::string text; // UTF-8, line end removed
    };
    // A section header with the lines up to the next header; the first block holds the
    // lines before any header. Keys added to a section go after its last non-blank line.
    struct Block {
        std::vector<Line> lines;
        size_t insertAt = 0;
        std::vector<Line> added;
    };
    struct KeyRef {
        size_t block;
        size_t line;
        bool added;
    };
    struct SectionIndex {
        size_t block = 0;
        std::unordered_map<std::string, KeyRef> keys;
    };

    static void IndexKey(SectionIndex &section, const Line &line, KeyRef ref);
    Line &LineAt(KeyRef ref);
    SectionIndex *FindSection(std::string_view section);
    const SectionIndex *FindSection(std::string_view section) const;
    const Line *FindLine(std::string_view section, std::string_view key) const;

    FileEncoding m_encoding = FileEncoding::Gbk;
    bool m_bom = false;
    std::string m_newline = "\r\n";
    std::vector<Block> m_blocks;
    std::unordered_map<std::string, SectionIndex> m_sections;
};

// What became of a write.
struct IniWriteResult {
    struct Refused {
        std::string section;
        std::string key;
        IniRefusal reason;
    };
    std::vector<Refused> refused; // these keys were left as they were; the others were written
    std::error_code error;        // the file could not be written: nothing was
    bool Ok() const { return !error && refused.empty(); }
};

// The file itself. Every read opens the file afresh, so a value written by one part of
// the program is seen by the next reader. Writes are atomic (AtomicFile.h) and
// serialised by one process-wide lock, so a crash never leaves a half-written file and
// two threads writing different keys lose nothing. A file that cannot be read, or that
// has no write permission, is not replaced. Callable from any thread.
//
// Failed writes and refused keys are reported in the operation log of the sink given
// with SetLog, both languages: each refused key every time, a failed write once until a
// write succeeds again (a read-only directory must not fill the log with one line per
// click). Copies of an IniFile share the sink.
class IniFile {
public:
    explicit IniFile(std::string path);
    const std::string &Path() const { return m_path; }

    // The sink must outlive every use of the file object; nullptr reports nowhere.
    void SetLog(ILogSink *log);

    // The file as it is now; an empty document when it is missing or unreadable.
    IniDocument Read() const;

    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          size_t bufferSize) const;
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    int GetAtoi(std::string_view section, std::string_view key, std::string_view defaultText,
                size_t bufferSize = kIniNumberBuffer) const;
    double GetAtof(std::string_view section, std::string_view key, std::string_view defaultText,
                   size_t bufferSize = kIniNumberBuffer) const;

    // True when the key was written. None of the writes throws: running out of memory
    // is a failed write.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;
    bool WriteInt(std::string_view section, std::string_view key, int value) const; // "%d"
    // Several keys in one rewrite (one pass, one sync, one rename), applied in order:
    // every key that can be written is, the others are reported and left as they were.
    IniWriteResult WriteStrings(std::span<const IniEntry> entries) const;

    // Removes the temporaries that a writer killed during a write left next to the file.
    void RemoveStaleTemporaries() const;

    // Reports a write that failed before it reached the file (no memory to build its
    // keys) as a failed write is reported.
    void ReportFailure(std::error_code error) const;

private:
    struct Reporter;
    void Report(const IniWriteResult &result) const noexcept;
    void ReportOrThrow(const IniWriteResult &result) const;

    std::string m_path;
    std::shared_ptr<Reporter> m_reporter;
};

// Reads a whole regular file; nullopt when it cannot be opened or read (error then says
// why).
std::optional<std::string> ReadFileBytes(const std::string &path);
std::optional<std::string> ReadFileBytes(const std::string &path, std::error_code &error);
