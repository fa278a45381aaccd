/*
 * Parses the switch file and the all-devices file into their tables. Each loader reads the bytes,
 * decodes them with DecodeFileText and passes the text to a parser. The table is assigned only
 * after a successful read. Both parsers walk the text with ForEachLine. The switch parser carries
 * the last seen switch address from line to line. ParseAllDevicesText is built on
 * ParseAllDevicesLines, so both apply the same rule for which lines count.
 */
#include "core/PositionFiles.h"

#include <optional>

#include "core/DeviceList.h"
#include "core/FieldSplit.h"
#include "core/IniFile.h"
#include "core/TextCodec.h"

namespace {

std::string_view TrimSpaces(std::string_view s)
{
    // Only space, tab and \r count as blanks; other whitespace such as a vertical tab stays in the
    // line.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Calls fn(line) for every line, line end ("\n" or "\r\n") removed.
template <typename Fn> void ForEachLine(std::string_view text, Fn fn)
{
    // A trailing newline adds no empty last call: after the last line the text is empty and the
    // loop ends.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        // With no newline left, substr(0, npos) yields the whole remaining text as the last line.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

} // namespace

std::vector<SwitchPortEntry> ParseSwitchText(std::string_view text)
{
    std::vector<SwitchPortEntry> entries;
    std::string currentSwitch;
    ForEachLine(text, [&](std::string_view raw) {
        std::string_view line = TrimSpaces(raw);
        if (line.empty())
            return;
        std::vector<std::string> fields = SplitFields(line, ':', 2);
        // The test is case-sensitive and matches anywhere in the line. A switch line without a
        // second field is skipped, and the previous switch address stays current.
        if (line.find("switch") != std::string_view::npos) {
            if (fields.size() >= 2)
                currentSwitch = fields[1];
            return;
        }
        // Port lines that come before any switch line get an empty switch address.
        if (fields.size() >= 2)
            entries.push_back(SwitchPortEntry{currentSwitch, fields[0], fields[1], {}});
    });
    return entries;
}

std::vector<std::vector<std::string>> ParseAllDevicesLines(std::string_view text)
{
    std::vector<std::vector<std::string>> lines;
    bool header = true;
    ForEachLine(text, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        // Lines of 2 characters or fewer are skipped, the same rule as the device-list import.
        if (line.size() <= 2)
            return;
        std::vector<std::string> fields = SplitFields(line, ',', kColumnCount);
        // Without a second field there is no address to match a miner by.
        if (fields.size() < 2)
            return;
        lines.push_back(std::move(fields));
    });
    return lines;
}

std::vector<PositionEntry> ParseAllDevicesText(std::string_view text)
{
    std::vector<PositionEntry> entries;
    for (std::vector<std::string> &fields : ParseAllDevicesLines(text)) {
        PositionEntry entry;
        // fields[1] always exists, because ParseAllDevicesLines keeps only lines with two or more
        // fields; state keeps its default of 1.
        entry.ip = std::move(fields[1]);
        // With exactly 6 fields the entry gets a MAC but an empty name; with 2 to 5 fields both
        // stay empty.
        if (fields.size() > 5)
            entry.mac = std::move(fields[5]);
        if (fields.size() > 6)
            entry.name = std::move(fields[6]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool LoadSwitchFile(const std::string &path, std::vector<SwitchPortEntry> &table)
{
    std::optional<std::string> bytes = ReadFileBytes(path);
    // A failed read returns before the assignment, so the table keeps its previous entries.
    if (!bytes)
        return false;
    table = ParseSwitchText(DecodeFileText(*bytes));
    return true;
}

bool LoadAllDevicesFile(const std::string &path, std::vector<PositionEntry> &table)
{
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes)
        return false;
    table = ParseAllDevicesText(DecodeFileText(*bytes));
    return true;
}
