#include "core/ListSearch.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "core/Reporting.h"
#include "core/UiLanguage.h"

namespace {

// Only ASCII letters change case: the cells are UTF-8, and lowering single bytes of a
// multi-byte character would break it.
std::string LowerAscii(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

std::optional<std::regex> CompilePattern(std::string_view text)
{
    try {
        return std::regex(LowerAscii(text), std::regex::ECMAScript);
    } catch (const std::regex_error &) {
        return std::nullopt;
    }
}

bool RowMatches(const std::vector<std::string> &cells, const std::regex &pattern)
{
    for (const std::string &cell : cells) {
        if (std::regex_search(LowerAscii(cell), pattern))
            return true;
    }
    return false;
}

// A pattern that compiles can still give up while matching (std::regex reports a
// complexity or stack limit by throwing); that counts as a pattern we cannot use.
SearchOutcome FindWithPattern(const DeviceList &list, const std::regex &pattern)
{
    try {
        int rows = list.RowCount();
        for (int row = 0; row < rows; ++row) {
            if (RowMatches(list.GetRow(row), pattern))
                return {SearchOutcome::Kind::Found, row};
        }
    } catch (const std::regex_error &) {
        return {SearchOutcome::Kind::BadPattern, -1};
    }
    return {SearchOutcome::Kind::NotFound, -1};
}

void ReportBadPattern(std::string_view text, ILogSink &log)
{
    std::string line = std::string(Tr("The search text is not a valid regular expression: ",
                                      "搜索内容不是有效的正则表达式: ")) +
                       std::string(text) + "\r\n";
    log.AppendLogLine(line, false);
}

} // namespace

SearchOutcome FindDevice(const DeviceList &list, std::string_view text)
{
    if (text.empty())
        return {SearchOutcome::Kind::EmptyText, -1};
    std::optional<std::regex> pattern = CompilePattern(text);
    if (!pattern)
        return {SearchOutcome::Kind::BadPattern, -1};
    return FindWithPattern(list, *pattern);
}

SearchOutcome DeviceSearch::Run(DeviceList &list, std::string_view text, ILogSink &log)
{
    SearchOutcome outcome = FindDevice(list, text);
    // A pattern we cannot use leaves the list as it was, the previous hit included.
    if (outcome.kind == SearchOutcome::Kind::BadPattern) {
        ReportBadPattern(text, log);
        return outcome;
    }
    if (m_lastHit != -1)
        list.SetSelected(m_lastHit, false);
    switch (outcome.kind) {
    case SearchOutcome::Kind::EmptyText:
        log.AppendLogLine(Tr("Search content is empty, please check!", "搜索内容为空，请检查!"), false);
        break;
    case SearchOutcome::Kind::NotFound:
        log.AppendLogLine("未搜索到该设备!\r\n", false);
        break;
    case SearchOutcome::Kind::Found:
        m_lastHit = outcome.row;
        list.SetSelected(outcome.row, true);
        log.AppendDebugLine("已找相关设备!\r\n", false);
        break;
    case SearchOutcome::Kind::BadPattern:
        break;
    }
    return outcome;
}
