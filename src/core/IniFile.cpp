#include "core/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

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
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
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

int ParseProfileInt(std::string_view text, int defaultValue)
{
    text = Trim(text);
    if (text.empty())
        return defaultValue;
    return ParseLeadingDecimal(text);
}

int ParseAtoi(std::string_view text)
{
    return ParseLeadingDecimal(SkipCSpace(text));
}

double ParseAtof(std::string_view text)
{
    text = SkipCSpace(text);
    bool negative = false;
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
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.m_bom = std::string(kUtf8Bom);
        bytes.remove_prefix(kUtf8Bom.size());
    }
    doc.m_lines.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    bool newlineChosen = false;
    GbkDecoder decoder;
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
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
        std::string text = doc.m_encoding == FileEncoding::Utf8 ? std::string(body) : decoder.Decode(body);
        doc.AddLine(std::string(raw), std::move(text));
        bytes.remove_prefix(len);
    }
    doc.Reindex();
    return doc;
}

void IniDocument::AddLine(std::string raw, std::string text)
{
    m_lines.push_back(Line{std::move(raw), std::move(text), false});
}

// Rebuilds the section and key index: the first section of a name and the first key of
// a name inside it are the ones found. A "[" line without "]" ends the section before
// it, so its keys are not taken for keys of a section they were never written under.
void IniDocument::Reindex()
{
    m_sections.clear();
    SectionIndex *current = nullptr;
    auto close = [&](size_t at) {
        if (current)
            current->end = at;
        current = nullptr;
    };
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view text = Trim(m_lines[i].text);
        if (!text.empty() && text.front() == '[') {
            close(i);
            size_t end = text.find(']');
            if (end == std::string_view::npos)
                continue;
            std::string name = Lower(Trim(text.substr(1, end - 1)));
            auto [it, inserted] = m_sections.try_emplace(name);
            if (inserted) {
                it->second.header = i;
                current = &it->second;
            }
            continue;
        }
        if (!current || text.empty() || text.front() == ';')
            continue;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(text.substr(0, eq));
        if (!key.empty())
            current->keys.try_emplace(Lower(key), i);
    }
    close(m_lines.size());
}

const IniDocument::SectionIndex *IniDocument::FindSection(std::string_view section) const
{
    auto it = m_sections.find(Lower(Trim(section)));
    return it == m_sections.end() ? nullptr : &it->second;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const
{
    const SectionIndex *s = FindSection(section);
    if (!s)
        return std::nullopt;
    auto it = s->keys.find(Lower(Trim(key)));
    if (it == s->keys.end())
        return std::nullopt;
    std::string_view text = m_lines[it->second].text;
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

void IniDocument::InsertLine(size_t at, std::string text)
{
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), Line{{}, std::move(text), true});
}

void IniDocument::EnsureLastLineEnded()
{
    if (m_lines.empty())
        return;
    Line &last = m_lines.back();
    if (!last.changed && !last.raw.empty() && last.raw.back() != '\n')
        last.raw += m_newline;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' || !IsValidUtf8(section) || !IsValidUtf8(key) ||
        !IsValidUtf8(value))
        return false;

    std::string line = std::string(key) + "=" + std::string(value);
    if (const SectionIndex *s = FindSection(section)) {
        auto it = s->keys.find(Lower(key));
        if (it != s->keys.end()) {
            Line &existing = m_lines[it->second];
            std::string_view written =
                Trim(std::string_view(existing.text).substr(0, existing.text.find('=')));
            existing.text = std::string(written) + "=" + std::string(value);
            existing.changed = true;
        } else {
            // After the section's last non-blank line, so blank separators stay below it.
            size_t at = s->end;
            while (at > s->header + 1 && Trim(m_lines[at - 1].text).empty())
                --at;
            if (at == m_lines.size())
                EnsureLastLineEnded();
            InsertLine(at, std::move(line));
        }
    } else {
        EnsureLastLineEnded();
        InsertLine(m_lines.size(), "[" + std::string(section) + "]");
        InsertLine(m_lines.size(), std::move(line));
    }
    Reindex();
    return true;
}

std::optional<std::string> IniDocument::Serialize() const
{
    std::string out;
    // A UTF-8 file is rewritten as GBK when all of its text fits GBK; otherwise it stays
    // UTF-8, so no character is lost.
    if (m_encoding == FileEncoding::Utf8) {
        bool allGbk = true;
        for (const Line &l : m_lines) {
            std::optional<std::string> gbk = Utf8ToGbk(l.text);
            if (!gbk) {
                allGbk = false;
                break;
            }
            out += *gbk;
            out += l.changed || l.raw.empty() || l.raw.back() == '\n' ? m_newline : "";
        }
        if (allGbk)
            return out;
        out = m_bom;
        for (const Line &l : m_lines)
            out += l.changed ? l.text + m_newline : l.raw;
        return out;
    }
    out = m_bom;
    for (const Line &l : m_lines) {
        if (!l.changed) {
            out += l.raw;
            continue;
        }
        std::optional<std::string> gbk = Utf8ToGbk(l.text);
        if (!gbk)
            return std::nullopt;
        out += *gbk + m_newline;
    }
    return out;
}

// ---- IniFile ----

// Only regular files are read: opening a FIFO or a device under the settings name must
// not block start-up.
std::optional<std::string> ReadFileBytes(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() + 4096); // the file may have grown since fstat
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

IniDocument IniFile::Read() const
{
    std::optional<std::string> bytes = ReadFileBytes(m_path);
    return bytes ? IniDocument::Parse(*bytes) : IniDocument();
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                               size_t bufferSize) const
{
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
    IniEntry entry{std::string(section), std::string(key), std::string(value)};
    return WriteStrings(std::span<const IniEntry>(&entry, 1));
}

bool IniFile::WriteInt(std::string_view section, std::string_view key, int value) const
{
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteStrings(std::span<const IniEntry> entries) const
{
    std::lock_guard<std::mutex> lock(WriteMutex());
    std::error_code ec;
    bool exists = std::filesystem::exists(m_path, ec);
    std::optional<std::string> bytes = ReadFileBytes(m_path);
    // A file that exists but cannot be read is not replaced by one holding only the new keys.
    if (exists && !bytes)
        return false;
    IniDocument doc = bytes ? IniDocument::Parse(*bytes) : IniDocument();
    for (const IniEntry &e : entries) {
        if (!doc.Set(e.section, e.key, e.value))
            return false;
    }
    std::optional<std::string> out = doc.Serialize();
    return out && !WriteFileAtomically(m_path, *out);
}
