#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

// The working record of one status query: the column texts as they grow over the two
// attempts, the problem flags and the model-filter result. Each query owns its record,
// so any number of queries in one scan can neither overflow a table nor share a record.
struct StatusRecord {
    std::string address;
    std::string mac; // 12 lower-case hex digits from the neighbour table, or the miner's text
    std::string boards;
    std::string chips;
    std::string model = "UNKOWN"; // the miners' own spelling, shown as is when nothing better arrives
    std::string algorithm;
    std::string state;
    std::string hashRate;
    std::string temperatures;
    std::string pll;
    std::string errorRate;
    std::string rejectRate;
    std::string version;
    std::string chainSerials;
    std::string powerType;
    std::string runningTime;
    std::string deviceName;
    std::string voltage;
    std::string badChips;
    std::string fanPwm;
    bool matched = false;
    uint32_t flags = 0; // bit j marks column j as abnormal
    int boardCount = 0; // DEVS entries of the answered attempt
};

namespace ProblemBit {
constexpr uint32_t BladeNum = 1u << 7;
constexpr uint32_t ChipNum = 1u << 8;
constexpr uint32_t Temp = 1u << 14;
constexpr uint32_t ErrorRate = 1u << 16;
constexpr uint32_t RejectRate = 1u << 17;
constexpr uint32_t QRInfo = 1u << 18;
constexpr uint32_t Voltage = 1u << 22;
} // namespace ProblemBit

// "ALL", in any case, means no model filter.
bool IsFilterAll(std::string_view filter);

// Boards and chips per board that a model must show, from substrings of its name.
int ExpectedBoardCount(std::string_view model);
int ChipFloor(std::string_view model);

// Uptime text: "59S", "1H00M00S", "1D01H01M01S". False and no text for a negative value.
bool FormatRunningTime(long long seconds, std::string &text);

enum class DevsOutcome {
    NoStatus, // the reply is unusable: fall back to the service port
    NoBoards, // answered, but no board list: the second attempt may still find one
    Boards,   // answered with at least one board: the miner is identified
};

// Applies a parsed "devs" reply. Values of the wrong JSON type are skipped.
DevsOutcome ApplyDevsReply(const Json::Value &root, std::string_view filter, StatusRecord &record);

// Applies element 0 of a parsed "summary" reply's SUMMARY section.
void ApplySummaryEntry(const Json::Value &summary, StatusRecord &record);

// Applies the identity body of a read-identity reply (1072 bytes).
void ApplyIdentityReply(std::string_view reply, StatusRecord &record);
