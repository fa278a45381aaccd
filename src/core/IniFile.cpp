/*
 * Reads and rewrites INI settings files while keeping untouched bytes as they were.
 * IniDocument::Parse cuts the bytes into blocks, one before the first "[" line and one per "["
 * line, keeps each line as raw bytes and as decoded text, and indexes section and key names
 * case-insensitively. Set rewrites a known key's raw line in place or appends a new line to its
 * block's added list, which Serialize splices in after the block's last non-blank line. IniFile
 * rereads the file for every query, and WriteStrings holds one process-wide mutex across reading,
 * editing and writing, so writers in this process do not lose each other's keys.
 */
#include "core/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/ThreadSafety.h"
#include "core/UiLanguage.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ASCII-only folding: names match case-insensitively in Latin letters only, and bytes above 127
// are left as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Saturating decimal parse of [sign]digits at the start of text; 0 without digits.
int ParseLeadingDecimal(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    // A lone sign with no digits gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps long digit runs from overflowing yet lets the most negative
        // int come out exactly; a longer positive run gives INT_MAX, a longer negative one
        // INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

std::string_view SkipCSpace(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r')))
        s.remove_prefix(1);
    return s;
}

// The process-wide lock around every read-modify-write of any INI file.
std::mutex &WriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Blank text gives the default; any other text goes through the decimal parse, so "abc" gives 0
// and " 12kg" gives 12.
int ParseProfileInt(std::string_view text, int defaultValue)
{
    text = Trim(text);
    if (text.empty())
        return defaultValue;
    return ParseLeadingDecimal(text);
}

// Unlike ParseProfileInt, empty text gives 0, not a default; " 42x" gives 42.
int ParseAtoi(std::string_view text)
{
    return ParseLeadingDecimal(SkipCSpace(text));
}

double ParseAtof(std::string_view text)
{
    text = SkipCSpace(text);
    bool negative = false;
    // One sign is taken here; a second one, as in "--4", makes the result 0.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own and always uses the C locale: a German desktop
    // locale must not turn "4.5" into 4.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return 0.0;
    double value = 0.0;
    // Out of range, no number at all, or inf/nan: all read as 0.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() ||
        !std::isfinite(value))
        return 0.0;
    return negative ? -value : value;
}

// Keeps the longest run of whole UTF-8 characters whose GBK size, plus a terminator, fits
// bufferSize: an ASCII byte counts 1, any other character 2. With bufferSize 4, "ab中" needs 4
// units but only 3 fit, so "ab" is kept; bufferSize 0 keeps nothing.
std::string CutToBuffer(std::string_view utf8, size_t bufferSize)
{
    if (bufferSize == 0)
        return {};
    size_t room = bufferSize - 1;
    size_t used = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        size_t width = lead < 0x80 ? 1 : 2; // GBK holds every non-ASCII character in two bytes
        if (used + width > room || i + len > utf8.size())
            break;
        used += width;
        i += len;
    }
    return std::string(utf8.substr(0, i));
}

// ---- IniDocument ----

IniDocument IniDocument::Parse(std::string_view bytes)
{
    IniDocument doc;
    doc.m_encoding = DetectEncoding(bytes);
    // Remembered so Serialize writes it back, and stripped so it does not join the first line's
    // text.
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.m_bom = true;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    // Block 0 takes whatever precedes the first "[" line; keys there are never indexed, since
    // current starts null.
    doc.m_blocks.emplace_back();
    // The first line ending in "\n" fixes the newline that Set and Serialize use for new lines; a
    // file without any "\n" keeps m_newline as it was.
    bool newlineChosen = false;
    GbkDecoder decoder;
    SectionIndex *current = nullptr;
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        // len takes the "\n" along, so the raw lines joined again give back the input after the
        // BOM exactly.
        size_t len = nl == std::string_view::npos ? bytes.size() : nl + 1;
        std::string_view raw = bytes.substr(0, len);
        std::string_view body = raw;
        if (!body.empty() && body.back() == '\n') {
            body.remove_suffix(1);
            if (!newlineChosen) {
                doc.m_newline = (!body.empty() && body.back() == '\r') ? "\r\n" : "\n";
                newlineChosen = true;
            }
            if (!body.empty() && body.back() == '\r')
                body.remove_suffix(1);
        }
        bytes.remove_prefix(len);
        // raw is what Serialize writes back; text, decoded without the line end, is what every
        // lookup matches on.
        Line line{std::string(raw),
                  doc.m_encoding == FileEncoding::Utf8 ? SanitizeUtf8(body) : decoder.Decode(body)};

        // Every "[" line starts a block. Only the first section of a name is indexed; a
        // "[" line without "]" ends the section before it, so its keys are not taken for
        // keys of a section they were never written under.
        std::string_view text = Trim(line.text);
        if (!text.empty() && text.front() == '[') {
            current = nullptr;
            size_t close = text.find(']');
            if (close != std::string_view::npos) {
                // Names are trimmed and lowercased, so "[ Main ]" and "[main]" name one section.
                auto [it, inserted] = doc.m_sections.try_emplace(Lower(Trim(text.substr(1, close - 1))));
                if (inserted) {
                    it->second.block = doc.m_blocks.size();
                    current = &it->second;
                }
            }
            doc.m_blocks.emplace_back();
        }
        Block &block = doc.m_blocks.back();
        block.lines.push_back(std::move(line));
        // insertAt follows the last non-blank line, so keys Set adds land before the blank lines
        // ahead of the next section: for "[a]", "x=1", "" it ends at 2.
        if (!Trim(block.lines.back().text).empty())
            block.insertAt = block.lines.size();
        if (current)
            IndexKey(*current, block.lines.back(),
                     KeyRef{doc.m_blocks.size() - 1, block.lines.size() - 1, false});
    }
    return doc;
}

// A key line: not blank, no comment, a non-empty name before the first "="; the first
// line of a name is the one found.
void IniDocument::IndexKey(SectionIndex &section, const Line &line, KeyRef ref)
{
    std::string_view text = Trim(line.text);
    // Parse passes the header line right after it opens a section; the '[' test keeps a header
    // such as "[a=b]" from being read as a key.
    if (text.empty() || text.front() == ';' || text.front() == '[')
        return;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return;
    std::string_view key = Trim(text.substr(0, eq));
    if (!key.empty())
        section.keys.try_emplace(Lower(key), ref);
}

IniDocument::Line &IniDocument::LineAt(KeyRef ref)
{
    Block &block = m_blocks[ref.block];
    return ref.added ? block.added[ref.line] : block.lines[ref.line];
}

IniDocument::SectionIndex *IniDocument::FindSection(std::string_view section)
{
    auto it = m_sections.find(Lower(Trim(section)));
    return it == m_sections.end() ? nullptr : &it->second;
}

const IniDocument::SectionIndex *IniDocument::FindSection(std::string_view section) const
{
    auto it = m_sections.find(Lower(Trim(section)));
    return it == m_sections.end() ? nullptr : &it->second;
}

const IniDocument::Line *IniDocument::FindLine(std::string_view section, std::string_view key) const
{
    const SectionIndex *s = FindSection(section);
    if (!s)
        return nullptr;
    auto it = s->keys.find(Lower(Trim(key)));
    if (it == s->keys.end())
        return nullptr;
    const Block &block = m_blocks[it->second.block];
    return it->second.added ? &block.added[it->second.line] : &block.lines[it->second.line];
}

// Names come out lowercased as indexed, added keys included; repeat lines and keys outside any
// section are not listed.
std::vector<std::pair<std::string, std::string>> IniDocument::Keys() const
{
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto &[section, index] : m_sections) {
        for (const auto &entry : index.keys)
            keys.emplace_back(section, entry.first);
    }
    return keys;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const
{
    const Line *line = FindLine(section, key);
    if (!line)
        return std::nullopt;
    std::string_view text = line->text;
    // Everything after the first "=", trimmed: "a = b=c " gives "b=c"; every indexed line has an
    // "=", so find never misses here.
    return std::string(Trim(text.substr(text.find('=') + 1)));
}

std::string IniDocument::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue, size_t bufferSize) const
{
    std::optional<std::string> value = Find(section, key);
    return CutToBuffer(value ? std::string_view(*value) : defaultValue, bufferSize);
}

int IniDocument::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    std::optional<std::string> value = Find(section, key);
    return value ? ParseProfileInt(*value, defaultValue) : defaultValue;
}

int IniDocument::GetAtoi(std::string_view section, std::string_view key, std::string_view defaultText,
                         size_t bufferSize) const
{
    return ParseAtoi(GetString(section, key, defaultText, bufferSize));
}

double IniDocument::GetAtof(std::string_view section, std::string_view key, std::string_view defaultText,
                            size_t bufferSize) const
{
    return ParseAtof(GetString(section, key, defaultText, bufferSize));
}

// Refuses, changing nothing, a section or key that would not read back as the same entry: a line
// break anywhere, "]" in the section, "=" in the key, or a key starting with "[" or ";". An empty
// name counts as the same refusal.
std::optional<IniRefusal> IniDocument::Set(std::string_view section, std::string_view key,
                                           std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';')
        return IniRefusal::NotOneLine;
    // The value is encoded before anything changes, so a refusal leaves the document as it was.
    std::optional<std::string> encodedValue = EncodeText(value, m_encoding);
    if (!encodedValue)
        return IniRefusal::NotInEncoding;

    SectionIndex *s = FindSection(section);
    if (s) {
        auto it = s->keys.find(Lower(key));
        // A known key's line is rewritten where it stands, keeping its position and line end; only
        // the value changes.
        if (it != s->keys.end()) {
            // The name keeps its bytes as the file has them, whatever they decode to.
            Line &line = LineAt(it->second);
            std::string_view body = line.raw;
            // The line end as Parse took it: a final "\n" or "\r\n". A lone "\r" inside the
            // line belongs to the old value, which goes whole.
            std::string_view ending;
            if (!body.empty() && body.back() == '\n') {
                size_t bodyEnd = body.size() - 1;
                if (bodyEnd > 0 && body[bodyEnd - 1] == '\r')
                    --bodyEnd;
                ending = body.substr(bodyEnd);
                body = body.substr(0, bodyEnd);
            }
            std::string_view rawName = Trim(body.substr(0, body.find('=')));
            std::string_view textName = Trim(std::string_view(line.text).substr(0, line.text.find('=')));
            // The text form is rebuilt alongside raw so later lookups in this document see the new
            // value.
            line.text = std::string(textName) + "=" + std::string(value);
            line.raw = std::string(rawName) + "=" + *encodedValue + std::string(ending);
            return std::nullopt;
        }
    }
    // A new key needs its name, and its section's name, to fit the encoding; both are checked
    // before the document is touched.
    std::optional<std::string> encodedKey = EncodeText(key, m_encoding);
    std::optional<std::string> encodedSection = EncodeText(section, m_encoding);
    if (!encodedKey || !encodedSection)
        return IniRefusal::NotInEncoding;
    // A missing section becomes a new block at the end holding only its header, with insertAt 1 so
    // the key follows it.
    if (!s) {
        s = &m_sections[Lower(section)];
        s->block = m_blocks.size();
        Block block;
        block.lines.push_back(
            Line{"[" + *encodedSection + "]" + m_newline, "[" + std::string(section) + "]"});
        block.insertAt = 1;
        m_blocks.push_back(std::move(block));
    }
    Block &block = m_blocks[s->block];
    // New keys go to added rather than lines, so KeyRefs into lines keep their indexes and
    // Serialize can place them before trailing blank lines.
    block.added.push_back(
        Line{*encodedKey + "=" + *encodedValue + m_newline, std::string(key) + "=" + std::string(value)});
    // Indexed under the lowercase name, so a second Set of the same key rewrites this line instead
    // of adding another.
    s->keys.try_emplace(Lower(key), KeyRef{s->block, block.added.size() - 1, true});
    return std::nullopt;
}

std::string IniDocument::Serialize() const
{
    std::string body;
    auto emit = [&](const Line &line) {
        // The file's last line may lack its line end; a line that now follows it needs one.
        if (!body.empty() && body.back() != '\n')
            body += m_newline;
        body += line.raw;
    };
    // For block lines "[a]", "x=1", "" with y=2 added, the output order is "[a]", "x=1", "y=2",
    // "".
    for (const Block &block : m_blocks) {
        for (size_t i = 0; i < block.insertAt; ++i)
            emit(block.lines[i]);
        for (const Line &line : block.added)
            emit(line);
        for (size_t i = block.insertAt; i < block.lines.size(); ++i)
            emit(block.lines[i]);
    }
    std::string out = m_bom ? std::string(kUtf8Bom) : std::string();
    // Text that the detection would take for the other encoding gets the marker that
    // keeps the file's own. Text without any byte above 127 reads alike either way.
    if (!m_bom && !IsAscii(body) && DetectEncoding(body) != m_encoding)
        out += std::string(EncodingMarkerLine(m_encoding)) + m_newline;
    out += body;
    return out;
}

// ---- IniFile ----

// Only regular files are read: opening a FIFO or a device under the settings name must
// not block start-up.
std::optional<std::string> ReadFileBytes(const std::string &path, std::error_code &error)
{
    auto fail = [&error](int code) -> std::optional<std::string> {
        error = std::error_code(code, std::generic_category());
        errno = code;
        return std::nullopt;
    };
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory reports EISDIR; anything else that is not a regular file, or a failed fstat,
        // reports EINVAL.
        int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(code);
    }
    std::string bytes;
    // Sized by fstat so most files read in one pass; the final resize trims to what was read, so a
    // file that shrank meanwhile also comes out right.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() + 4096); // the file may have grown since fstat
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

std::optional<std::string> ReadFileBytes(const std::string &path)
{
    std::error_code ignored;
    return ReadFileBytes(path, ignored);
}

// Kept behind a pointer with its own mutex, so the const methods can change the log and the last
// reported error.
struct IniFile::Reporter {
    Mutex mutex;
    ILogSink *log GUARDED_BY(mutex) = nullptr;
    std::error_code reported GUARDED_BY(mutex); // the failure last reported, until a write succeeds
};

IniFile::IniFile(std::string path) : m_path(std::move(path)), m_reporter(std::make_shared<Reporter>()) {}

void IniFile::SetLog(ILogSink *log)
{
    MutexLock lock(m_reporter->mutex);
    m_reporter->log = log;
}

// A missing or unreadable file reads as an empty document, so every getter returns its default.
IniDocument IniFile::Read() const
{
    std::optional<std::string> bytes = ReadFileBytes(m_path);
    return bytes ? IniDocument::Parse(*bytes) : IniDocument();
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                               size_t bufferSize) const
{
    // Each getter rereads and reparses the file, so two reads in a row may see different file
    // contents.
    return Read().GetString(section, key, defaultValue, bufferSize);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    return Read().GetInt(section, key, defaultValue);
}

int IniFile::GetAtoi(std::string_view section, std::string_view key, std::string_view defaultText,
                     size_t bufferSize) const
{
    return Read().GetAtoi(section, key, defaultText, bufferSize);
}

double IniFile::GetAtof(std::string_view section, std::string_view key, std::string_view defaultText,
                        size_t bufferSize) const
{
    return Read().GetAtof(section, key, defaultText, bufferSize);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) const
{
    // Building the entry can throw before WriteStrings' own catch applies; this catch turns that
    // into false and a report.
    try {
        IniEntry entry{std::string(section), std::string(key), std::string(value)};
        return WriteStrings(std::span<const IniEntry>(&entry, 1)).Ok();
    } catch (const std::exception &) {
        ReportFailure(std::make_error_code(std::errc::not_enough_memory));
        return false;
    }
}

bool IniFile::WriteInt(std::string_view section, std::string_view key, int value) const
{
    // 16 bytes hold any 32-bit int: "-2147483648" is 11 characters plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WriteString(section, key, text);
}

// Refused entries are listed and skipped while the rest are still written; if none is accepted,
// the file is left alone.
IniWriteResult IniFile::WriteStrings(std::span<const IniEntry> entries) const
{
    IniWriteResult result;
    // The new file is built in memory before anything is written, so running out of
    // memory on the way leaves the old file as it was.
    try {
        std::lock_guard<std::mutex> lock(WriteMutex());
        std::error_code readError;
        std::optional<std::string> bytes = ReadFileBytes(m_path, readError);
        // A file that exists but cannot be read is not replaced by one holding only the
        // new keys.
        if (!bytes && readError != std::errc::no_such_file_or_directory) {
            result.error = readError;
        } else {
            // A missing file starts from an empty document, so the file written holds only these
            // entries.
            IniDocument doc = bytes ? IniDocument::Parse(*bytes) : IniDocument();
            size_t written = 0;
            for (const IniEntry &e : entries) {
                if (std::optional<IniRefusal> refusal = doc.Set(e.section, e.key, e.value))
                    result.refused.push_back({e.section, e.key, *refusal});
                else
                    ++written;
            }
            if (written > 0)
                result.error = WriteFileAtomically(m_path, doc.Serialize());
        }
    } catch (const std::exception &) {
        // After an exception no entry is listed as refused; the whole batch counts as failed under
        // one error.
        result.refused.clear();
        result.error = std::make_error_code(std::errc::not_enough_memory);
    }
    // Runs after WriteMutex is released, so a slow log sink never holds up other writers.
    Report(result);
    return result;
}

void IniFile::ReportFailure(std::error_code error) const
{
    IniWriteResult result;
    result.error = error;
    Report(result);
}

void IniFile::Report(const IniWriteResult &result) const noexcept
{
    // A report that cannot be built for want of memory is dropped; the write's result
    // still tells the caller.
    try {
        ReportOrThrow(result);
    } catch (const std::exception &) {
    }
}

// A failure is logged once until it changes or a write succeeds: two writes failing alike log one
// line, and a success clears reported so the next failure logs again. reported is updated even
// with no log set, so a log set later is not told of a failure already seen.
void IniFile::ReportOrThrow(const IniWriteResult &result) const
{
    auto join = [](std::initializer_list<std::string_view> parts) {
        std::string text;
        for (std::string_view part : parts)
            text += part;
        return text + "\r\n";
    };
    MutexLock lock(m_reporter->mutex);
    ILogSink *log = m_reporter->log;
    if (result.error) {
        if (log && result.error != m_reporter->reported) {
            std::string reason = result.error.message();
            log->AppendLogLine(
                join({Tr("Cannot save the settings to ", "无法保存设置到 "), m_path, Tr(": ", "："), reason}),
                true);
        }
        m_reporter->reported = result.error;
        return;
    }
    m_reporter->reported.clear();
    if (!log)
        return;
    // Refusals are logged on every write, without that once-only rule.
    for (const IniWriteResult::Refused &r : result.refused) {
        std::string_view why =
            r.reason == IniRefusal::NotInEncoding
                ? Tr(" was not saved: the settings file cannot hold one of its characters",
                     " 未保存：设置文件无法保存其中的某个字符")
                : Tr(" was not saved: it cannot be written as one line of the settings file",
                     " 未保存：无法写成设置文件中的一行");
        log->AppendLogLine(join({Tr("The setting ", "设置项 "), r.key, why}), true);
    }
}

void IniFile::RemoveStaleTemporaries() const
{
    ::RemoveStaleTemporaries(m_path);
}
