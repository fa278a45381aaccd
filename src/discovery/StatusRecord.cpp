#include "discovery/StatusRecord.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <json/json.h>

#include "core/UiLanguage.h"
#include "discovery/ModelCatalogue.h"
#include "net/ApiJson.h"
#include "net/WireBytes.h"

namespace {

// A real that a miner's single-precision figure can hold; anything beyond (1e308, which
// a float holds as infinity and the sum of two infinities as NaN) is skipped as a value
// that does not read.
std::optional<double> FiniteReal(const Json::Value &value)
{
    std::optional<double> real = JsonReal(value);
    if (!real || !std::isfinite(*real) || std::fabs(*real) > std::numeric_limits<float>::max())
        return std::nullopt;
    return real;
}

// Miners are not trusted to send values of the right type; the checked readers of the
// command-port JSON never convert one. A real, or an integer read as one.
std::optional<double> Number(const Json::Value &value)
{
    if (std::optional<double> real = FiniteReal(value))
        return real;
    if (std::optional<long long> i = JsonInt64(value))
        return static_cast<double>(*i);
    return std::nullopt;
}

// The whole text, however long: a cut would drop the blank that parts this value from
// the next one.
template <typename... Args> std::string Format(const char *format, Args... args)
{
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The board owner; a miner that names none (or sends no integer) belongs to owner 2.
std::string OwnerMark(const Json::Value &owner)
{
    if (std::optional<long long> value = JsonInt64(owner))
        return "[" + std::to_string(*value) + "]";
    return "[2]";
}

// A board serial is 15 characters or more, with a digit 1 to 9 at position 10.
bool IsChainSerialValid(const std::string &serial)
{
    if (serial.size() < 15)
        return false;
    char c = serial[10];
    return c >= '1' && c <= '9';
}

// Rates are single precision, as the miners' own figures are. The share counters are
// 64-bit on the miner, so the sum of two of them is taken in floating point, where it
// cannot overflow.
float Percent(double part, double whole)
{
    return whole > 0 ? 100.0f * static_cast<float>(part) / static_cast<float>(whole) : 0.0f;
}

void ApplyBoard(const Json::Value &board, int index, int chipFloor, float &hashSum, std::string &boardList,
                StatusRecord &record)
{
    // A board index outside int is no board number (and would overflow on the +1).
    if (std::optional<int> pga = JsonInt(JsonMember(board, "PGA")))
        boardList += std::to_string(static_cast<long long>(*pga) + 1) + " ";
    if (std::optional<long long> asics = JsonInt64(JsonMember(board, "Asics"))) {
        record.chips += std::to_string(*asics) + " ";
        if (*asics < chipFloor)
            record.flags |= ProblemBit::ChipNum;
    }
    if (std::optional<double> mhs = FiniteReal(JsonMember(board, "MHS av")))
        hashSum += static_cast<float>(*mhs);
    if (std::optional<long long> pll = JsonInt64(JsonMember(board, "PLL")))
        record.pll += std::to_string(*pll) + " ";
    if (std::optional<long long> rejected = JsonInt64(JsonMember(board, "Rejected"))) {
        long long accepted = JsonInt64(JsonMember(board, "Accepted")).value_or(0);
        float rate = accepted > 0 ? Percent(static_cast<double>(*rejected),
                                            static_cast<double>(*rejected) + static_cast<double>(accepted))
                                  : 0.0f;
        record.rejectRate += Format("%.01f ", static_cast<double>(rate));
        if (rate > 10.0f && *rejected > 5)
            record.flags |= ProblemBit::RejectRate;
    }
    if (std::optional<long long> errors = JsonInt64(JsonMember(board, "Hardware Errors"))) {
        float rate = Percent(static_cast<double>(*errors),
                             static_cast<double>(JsonInt64(JsonMember(board, "Recieved")).value_or(0)));
        record.errorRate += Format("%.01f ", static_cast<double>(rate));
        if (rate > 5.0f && *errors > 5)
            record.flags |= ProblemBit::ErrorRate;
    }
    if (std::optional<std::string> serial = JsonText(JsonMember(board, "Chain SN"))) {
        record.chainSerials += *serial + " ";
        if (!IsChainSerialValid(*serial))
            record.flags |= ProblemBit::QRInfo;
    } else {
        record.chainSerials += "Null ";
        // The third board may be fitted without a serial.
        if (index != 2)
            record.flags |= ProblemBit::QRInfo;
    }
    if (std::optional<std::string> power = JsonText(JsonMember(board, "Power Type")))
        record.powerType = *power;
    std::optional<std::string> badChips = JsonText(JsonMember(board, "badchips"));
    record.badChips += "(" + badChips.value_or("") + ")";
}

void ApplyBoards(const Json::Value &devs, std::string_view filter, StatusRecord &record)
{
    const Json::Value &first = JsonElement(devs, 0);
    if (std::optional<std::string> name = JsonText(JsonMember(first, "Name")))
        record.model = *name;
    std::string ownerMark = OwnerMark(JsonMember(first, "DevOwer"));
    if (Contains(record.model, filter) || IsFilterAll(filter))
        record.matched = true;

    int n = static_cast<int>(devs.size());
    record.boardCount = n;
    if (n < ExpectedBoardCount(record.model))
        record.flags |= ProblemBit::BladeNum;
    record.boards += std::to_string(n);
    std::string boardList = "(";
    float hashSum = 0.0f;
    int chipFloor = ChipFloor(record.model);
    for (int i = 0; i < n; ++i)
        ApplyBoard(JsonElement(devs, static_cast<Json::ArrayIndex>(i)), i, chipFloor, hashSum, boardList,
                   record);

    record.chainSerials += ownerMark;
    while (!boardList.empty() && boardList.back() == ' ')
        boardList.pop_back();
    record.boards += boardList + ")";
    // Boards near the top of the float range still overflow the sum.
    if (!std::isfinite(hashSum))
        hashSum = 0.0f;
    record.hashRate = Format("%.01f", static_cast<double>(hashSum / 1000.0f));
    record.state = std::string(Tr("Mining...", "挖矿中"));
}

std::string FixedText(std::string_view reply, std::size_t offset, std::size_t size)
{
    return wire::GetText(reinterpret_cast<const uint8_t *>(reply.data()), reply.size(), offset,
                         offset + size);
}

// The service reports the uptime as the kernel prints it, which may carry a fraction
// and a second figure ("350735.47 234388.90"): the leading whole seconds count, the rest
// is ignored. No leading digits, or more than fit, gives nothing.
std::optional<long long> DecimalSeconds(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    long long value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (value > (std::numeric_limits<long long>::max() - (text[digits] - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (text[digits] - '0');
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

bool IsFilterAll(std::string_view filter)
{
    return EqualsIgnoringCase(filter, "ALL");
}

int ExpectedBoardCount(std::string_view model)
{
    if ((Contains(model, "A1") && !Contains(model, "+")) || Contains(model, "Mini"))
        return 1;
    return 3;
}

int ChipFloor(std::string_view model)
{
    int floor = 57;
    if (Contains(model, "A1Max"))
        floor = 144;
    else if (Contains(model, "A1") || Contains(model, "W1") || Contains(model, "E1") || Contains(model, "F1"))
        floor = 60;
    if (Contains(model, "G1Max"))
        floor = 108;
    if (Contains(model, "E1Max"))
        floor = 144;
    if (Contains(model, "J1Max"))
        floor = 144;
    if (Contains(model, "Mini"))
        floor = 24;
    return floor;
}

bool FormatRunningTime(long long seconds, std::string &text)
{
    if (seconds < 0)
        return false;
    long long s = seconds % 60, m = seconds / 60 % 60, h = seconds / 3600 % 24, d = seconds / 86400;
    char buffer[64];
    if (seconds < 60)
        std::snprintf(buffer, sizeof buffer, "%lldS", s);
    else if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%lldM%02lldS", m, s);
    else if (seconds < 86400)
        std::snprintf(buffer, sizeof buffer, "%lldH%02lldM%02lldS", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%lldD%02lldH%02lldM%02lldS", d, h, m, s);
    text = buffer;
    return true;
}

DevsOutcome ApplyDevsReply(const Json::Value &root, std::string_view filter, StatusRecord &record)
{
    const Json::Value &status = JsonMember(root, "STATUS");
    if (status.isNull())
        return DevsOutcome::NoStatus;
    const Json::Value &devs = JsonMember(root, "DEVS");
    if (!devs.isArray() || devs.empty())
        return DevsOutcome::NoBoards;
    ApplyBoards(devs, filter, record);
    if (std::optional<std::string> description = JsonText(JsonMember(JsonElement(status, 0), "Description")))
        record.version = *description;
    return DevsOutcome::Boards;
}

void ApplySummaryEntry(const Json::Value &summary, StatusRecord &record)
{
    if (std::optional<std::string> method = JsonText(JsonMember(summary, "Hash Method")))
        record.algorithm = *method;
    if (JsonMember(summary, "Temp1").isNull())
        record.flags |= ProblemBit::Temp;
    for (const char *key : {"Temp1", "Temp2", "Temp3", "Temp4"}) {
        // A fourth sensor reading means nothing on a miner with three boards.
        if (key[4] == '4' && record.boardCount <= 3)
            continue;
        if (std::optional<double> t = Number(JsonMember(summary, key)))
            record.temperatures += Format("%.01f ", *t);
    }
    if (std::optional<std::string> power = JsonText(JsonMember(summary, "Power Type")))
        record.powerType = *power;
    if (std::optional<std::string> mac = JsonText(JsonMember(summary, "macaddress")))
        record.mac = *mac;
    if (std::optional<long long> elapsed = JsonInt64(JsonMember(summary, "Elapsed")))
        FormatRunningTime(*elapsed, record.runningTime);
    if (std::optional<std::string> name = JsonText(JsonMember(summary, "devname")))
        record.deviceName = *name;
    if (std::optional<double> voltage = Number(JsonMember(summary, "VOLTAGE")))
        record.voltage = Format("%.1f ", *voltage / 10);
    const Json::Value &voltageSet = JsonMember(summary, "VOLTAGESET");
    if (voltageSet.isNull())
        record.flags |= ProblemBit::Voltage;
    else if (std::optional<double> set = Number(voltageSet))
        record.voltage += Format("%.1f", *set / 10);
    for (const char *key : {"PWM", "PWM1", "PWM2", "PWM3"}) {
        if (std::optional<long long> pwm = JsonInt64(JsonMember(summary, key)))
            record.fanPwm += std::to_string(*pwm) + " ";
    }
}

void ApplyIdentityReply(std::string_view reply, StatusRecord &record)
{
    record.deviceName = FixedText(reply, 48, 100);
    std::string mac = FixedText(reply, 148, 32);
    if (mac.empty())
        return;
    record.mac = mac;
    std::string version = FixedText(reply, 180, 32);
    std::erase_if(version, [](char c) { return c == '\r' || c == '\n'; });
    if (!version.empty())
        record.version = version;
    if (std::optional<long long> seconds = DecimalSeconds(FixedText(reply, 212, reply.size())))
        FormatRunningTime(*seconds, record.runningTime);
}
