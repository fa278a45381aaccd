#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

// Reading the JSON replies of the command port without ever converting a value of the
// wrong type: jsoncpp asserts (throws) on asInt() of a text and reports integers as
// isDouble(), so every reader goes through these helpers.

// Parses with jsoncpp's Reader, comments collected. False on text that is not JSON.
bool ParseApiReply(std::string_view text, Json::Value &root);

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
