#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

// Reading the JSON replies of the command port without ever converting a value of the
// wrong type: jsoncpp asserts (throws) on asInt() of a text and reports integers as
// isDouble(), so every reader goes through these helpers.

// What a reply may hold before it is refused unread. The deepest reply a miner sends is
// four levels (envelope, section, board, value) and the longest a few hundred values; these
// leave a wide margin while keeping the parsed tree of one reply to a few megabytes.
constexpr int kApiReplyMaxDepth = 64;
constexpr std::size_t kApiReplyMaxValues = 16384;

// Parses with jsoncpp's Reader, comments collected. False on text that is not JSON, on a
// reply nested deeper or holding more values than the limits above, and when the library
// throws (its own nesting limit, allocation): every one of these is a reply that did not
// parse, and the root is then null.
bool ParseApiReply(std::string_view text, Json::Value &root);

// True when the text stays within the depth and value limits, counted without parsing:
// brackets and commas outside texts and comments.
bool HasApiReplyShape(std::string_view text);

// One of a few process-wide permits to hold a parsed reply. A scan parses the replies of
// up to 256 miners at once; the reply buffers are bounded by their size, but the trees
// built from them are several times larger, so only a few may exist at the same time.
// Take one before parsing and let it go after the tree is destroyed. Parsing and reading a
// tree never waits on the network, so a permit is held for microseconds.
class ApiParsePermit {
public:
    ApiParsePermit();
    ~ApiParsePermit();
    ApiParsePermit(const ApiParsePermit &) = delete;
    ApiParsePermit &operator=(const ApiParsePermit &) = delete;
};
constexpr int kApiParsePermits = 8;

// True when the root is an object whose "STATUS" is present and not null.
bool HasStatusEnvelope(const Json::Value &root);

// Member by name, or a null value when `object` is not an object or lacks the member.
const Json::Value &JsonMember(const Json::Value &object, const char *name);
// Element by index, or a null value when `array` is not an array or too short.
const Json::Value &JsonElement(const Json::Value &array, Json::ArrayIndex index);

// A JSON integer (no fraction, no exponent) that fits in int; a real is not an integer.
std::optional<int> JsonInt(const Json::Value &value);
// The same for the full 64-bit range (counters such as accepted shares).
std::optional<long long> JsonInt64(const Json::Value &value);
// A JSON real (fraction or exponent); an integer is not a real.
std::optional<double> JsonReal(const Json::Value &value);
// A JSON text.
std::optional<std::string> JsonText(const Json::Value &value);
