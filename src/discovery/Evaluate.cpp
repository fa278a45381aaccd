/*
 * Judges each device-list row from its cell texts and writes the verdict back into the same list.
 * EvaluateDeviceList walks the rows; EvaluateRow either probes an unrecognised miner or passes the
 * parsed hash rate to JudgeRow, which compares it with the catalogue floor and writes the aging,
 * grade, time and error-code cells. ProbeSideBySide can wrap a probe beforehand so all probing
 * runs concurrently before the walk. The parsers read bad text as 0.
 */
#include "discovery/Evaluate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "discovery/ConcurrentPass.h"
#include "net/ServiceExchange.h"

namespace {

// Only space and tab separate tokens; CR, LF and other whitespace stay inside a token.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Calls visit for each blank-separated token.
template <typename Visit> void ForEachToken(std::string_view text, Visit visit)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start)
            visit(text.substr(start, i - start));
    }
}

std::string_view FirstToken(std::string_view text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    // With no blank after the token, find_first_of gives npos, and npos minus start still exceeds
    // the rest, so substr takes the text to its end.
    return text.substr(start, text.find_first_of(" \t", start) - start);
}

// The miner's grading reference: a floor meant as 90 % of nominal puts the threshold at
// 95 % of nominal.
double GradingThreshold(double floor)
{
    // Example: a floor of 90 gives 90 / 0.9 = 100 nominal, and 100 * 0.95 = 95.
    return floor / 0.9 * 0.95;
}

std::tm LocalTimeNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// What the evaluation reads from one row.
struct RowInputs {
    std::string ip, chipNum, devType, runningTime, hashrate, errorCode;
};

RowInputs ReadRow(const DeviceList &list, int row)
{
    std::vector<std::string> cells = list.GetRow(row);
    // A row whose cell count is not kColumnCount yields empty fields, so its hash rate reads 0.
    if (cells.size() != static_cast<size_t>(kColumnCount))
        return {};
    return {std::move(cells[Col::IPAddr]),   std::move(cells[Col::ChipNum]),
            std::move(cells[Col::DevType]),  std::move(cells[Col::RunningTime]),
            std::move(cells[Col::Hashrate]), std::move(cells[Col::ErrorCode])};
}

enum class Verdict { Offline, Low, Counted };

struct Judgement {
    bool low = false;
    uint32_t flags = 0;
};

Judgement JudgeRow(DeviceList &list, int row, const RowInputs &in, double hashRate,
                   const LiveSettings &settings, const EvaluateOptions &options,
                   const std::string &evaluationTime)
{
    Judgement judgement;
    // The status query sets every bit but this one; recomputing it here keeps a second
    // evaluation (after the floors change) from inheriting the first one's verdict.
    judgement.flags = ParseProblemFlags(in.errorCode) & ~kHashrateProblemBit;
    int maxChips = ParseMaxChips(in.chipNum);
    float uptime = ParseUptimeHours(in.runningTime);
    CatalogueMatch match = ModelCatalogue_Match(in.devType, maxChips, settings.floors);
    // Aging time 2 with "1H30M" (1.5 hours) of uptime is still aging.
    bool stillAging = settings.agingTime > uptime;

    // Any set flag takes the failure path, but only a hash rate under the floor marks the row low;
    // a row with other faults and enough hash rate is still counted normal.
    if (hashRate < match.value || judgement.flags != 0) {
        if (hashRate < match.value) {
            judgement.flags |= kHashrateProblemBit;
            judgement.low = true;
        }
        // While aging, a failing row is only labelled; once aging is over it is stamped, coloured
        // red and graded "fail".
        if (stillAging) {
            list.SetCell(row, Col::AgingStat, Tr("Aging...", "老化中"));
        } else {
            list.SetCell(row, Col::AgingStat, Tr("Aging Failed", "老化失败"));
            list.SetCell(row, Col::ScanTime, evaluationTime);
            list.SetCellColour(row, Col::AgingStat, Colours::Red);
            list.SetCell(row, Col::GradeIn, "fail");
        }
    } else if (stillAging) {
        list.SetCell(row, Col::AgingStat, Tr("Aging Now", "老化中"));
    } else {
        std::string grade = ModelCatalogue_Grade(in.devType, maxChips, hashRate,
                                                 GradingThreshold(match.value), options.tdOneLowest);
        list.SetCell(row, Col::AgingStat, Tr("Aging Success", "老化成功"));
        list.SetCell(row, Col::ScanTime, evaluationTime);
        list.SetCellColour(row, Col::AgingStat, Colours::Green);
        list.SetCell(row, Col::GradeIn, grade);
    }

    // Bit j colours column j red; bit 0 is neither named nor coloured.
    list.SetCell(row, Col::ErrorCode, FormatErrorCode(judgement.flags));
    for (int column = 1; column < kColumnCount; ++column) {
        if (judgement.flags & (1u << column))
            list.SetCellColour(row, column, Colours::Red);
    }
    return judgement;
}

Verdict EvaluateRow(DeviceList &list, int row, const LiveSettings &settings, const EvaluateOptions &options,
                    const std::string &evaluationTime)
{
    RowInputs in = ReadRow(list, row);
    // Probed rows skip the judgement, so their aging, grade and time cells keep what they held.
    if (options.probe && ModelCatalogue_IsUnrecognised(in.devType)) {
        list.SetCell(row, Col::ErrorCode, ErrorFileText(options.probe(in.ip)));
        // Its mining program did not answer the scan: count it with the offline rows,
        // as it is counted when no probe runs, never among the normal ones.
        return Verdict::Offline;
    }
    double hashRate = ParseDecimal(in.hashrate);
    // A row with no positive hash rate, unreadable text included, is counted offline and left
    // unwritten.
    if (hashRate <= 0)
        return Verdict::Offline;
    return JudgeRow(list, row, in, hashRate, settings, options, evaluationTime).low ? Verdict::Low
                                                                                    : Verdict::Counted;
}

} // namespace

ErrorFileProbe MakeDeviceErrorFileProbe(const NetContext &context)
{
    return [context](const std::string &ipAddress) {
        return RunDeviceCommand(context, ipAddress, "cat /root/error.txt");
    };
}

ErrorFileProbe ProbeSideBySide(const DeviceList &list, const ErrorFileProbe &probe, int width)
{
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    // Distinct addresses of unrecognised rows, in first-seen order; rows of the wrong width are
    // skipped.
    for (int row = 0; row < list.RowCount(); ++row) {
        std::vector<std::string> cells = list.GetRow(row);
        if (cells.size() != static_cast<size_t>(kColumnCount) ||
            !ModelCatalogue_IsUnrecognised(cells[Col::DevType]))
            continue;
        if (seen.insert(cells[Col::IPAddr]).second)
            addresses.push_back(cells[Col::IPAddr]);
    }
    // Each index writes only its own pre-sized slot, so the threads need no lock.
    std::vector<std::string> outputs(addresses.size());
    RunConcurrently(static_cast<int>(addresses.size()), width, [&](int i) {
        outputs[static_cast<size_t>(i)] = probe(addresses[static_cast<size_t>(i)]);
    });
    // Shared so every copy of the returned std::function uses one result set; the addresses are
    // distinct, so no emplace is dropped.
    auto answers = std::make_shared<std::map<std::string, std::string>>();
    for (size_t i = 0; i < addresses.size(); ++i)
        answers->emplace(std::move(addresses[i]), std::move(outputs[i]));
    return [answers, probe](const std::string &address) {
        auto known = answers->find(address);
        return known != answers->end() ? known->second : probe(address);
    };
}

DeviceCounters EvaluateDeviceList(DeviceList &list, const LiveSettings &settings,
                                  const EvaluateOptions &options)
{
    // Taken once, so every row this pass stamps carries the same time.
    std::string evaluationTime =
        FormatEvaluationTime(options.localTime ? options.localTime() : LocalTimeNow());
    // Cleared first, so after the walk only this pass's colours remain.
    list.ClearCellColours();
    DeviceCounters counters;
    // RowCount is read each iteration, so rows appended during the walk are evaluated too.
    for (int row = 0; row < list.RowCount(); ++row) {
        switch (EvaluateRow(list, row, settings, options, evaluationTime)) {
        case Verdict::Offline:
            ++counters.offline;
            break;
        case Verdict::Low:
            ++counters.low;
            break;
        case Verdict::Counted:
            break;
        }
    }
    counters.total = list.RowCount();
    // Rows cleared while the walk ran were counted offline; never show a negative count.
    counters.normal = std::max(0, counters.total - counters.offline - counters.low);
    list.UpdateCounters(counters);
    return counters;
}

uint32_t ParseProblemFlags(std::string_view errorCode)
{
    std::string_view token = FirstToken(errorCode);
    // The prefix is stripped only when something follows it, since from_chars accepts no prefix:
    // "0x1A0" gives 0x1A0, while "0x" alone stops at the x and reads 0.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.remove_prefix(2);
    uint32_t flags = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), flags, 16);
    // Trailing non-hex text or a value beyond 32 bits reads as 0.
    if (token.empty() || error != std::errc() || end != token.data() + token.size())
        return 0;
    return flags;
}

int ParseMaxChips(std::string_view chipNum)
{
    int largest = 0;
    ForEachToken(chipNum, [&](std::string_view token) {
        int value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        // Only the error is checked, not the end, so leading digits count: "63 62" and "63/63"
        // both give 63.
        if (error == std::errc() && value > largest)
            largest = value;
    });
    return largest;
}

double ParseDecimal(std::string_view text)
{
    // from_chars accepts neither leading blanks nor a '+', so both are skipped; "13.5T" reads
    // 13.5.
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars also reads "inf" and "nan"; those, and out-of-range values, become 0.
    if (error != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

float ParseUptimeHours(std::string_view t)
{
    // Any 'D' after the first character means a day or more: "1D2H" reads 24.
    if (t.size() > 1 && t.find('D', 1) != std::string_view::npos)
        return 24.0f;
    size_t h = t.find('H');
    if (h != std::string_view::npos) {
        std::string_view rest = t.substr(h + 1);
        // Example: "5H10M00S" gives 5 + 10 / 60, about 5.17 hours.
        double minutes = ParseDecimal(rest.substr(0, rest.find('M')));
        return static_cast<float>(ParseDecimal(t.substr(0, h)) + minutes / 60.0);
    }
    size_t m = t.find('M');
    // Example: "45M30S" gives 45 / 60 = 0.75.
    if (m != std::string_view::npos)
        return static_cast<float>(ParseDecimal(t.substr(0, m)) / 60.0);
    return 0.0f;
}

std::string FormatErrorCode(uint32_t flags)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x ", flags);
    std::string text = hex;
    // The column name is the Chinese header in both languages: operators read these
    // codes across language settings.
    for (int column = 1; column < kColumnCount; ++column) {
        if (!(flags & (1u << column)))
            continue;
        text += GetColumnInfo(column).chinese;
        text += Tr(" Abnormal ", "异常 ");
    }
    return text;
}

std::string FormatEvaluationTime(const std::tm &time)
{
    char text[80];
    std::snprintf(text, sizeof text, "%d-%.2d-%.2d %.2d:%.2d:%.2d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string ErrorFileText(std::string_view output)
{
    std::string text(output);
    for (char &c : text) {
        // Line ends become blanks before control characters are dropped, so the lines of the file
        // stay apart instead of running together.
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    text = WithoutControlCharacters(text);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // Empty output, and cat's own "cat:" complaint in any case, give this fixed English message in
    // either language.
    if (text.empty() || (text.size() >= 4 && EqualsIgnoringCase(std::string_view(text).substr(0, 4), "cat:")))
        return "Error file not found!";
    if (IsEnglish())
        return text;
    struct Hint {
        std::string_view fault;
        std::string_view hint;
    };
    static constexpr Hint kHints[] = {
        {"Read voltage error value", "电源电压读取失败，请尝试断电重启"},
        {"No chips", "未发现可用芯片，请检查通信线"},
        {"No servers could be used", "无可用矿池，请恢复出厂设置后重新配置"},
        {"Can not connect Internet", "无法连接到外网，请检查网络配置"},
        {"DNS problem", "DNS解析失败，请检查路由器配置"},
    };
    // Matched as case-sensitive substrings; the first entry in table order wins.
    for (const Hint &h : kHints) {
        if (text.find(h.fault) != std::string::npos)
            return std::string(h.hint);
    }
    return text;
}
