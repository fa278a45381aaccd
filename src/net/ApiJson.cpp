/*
 * Guards the parsing of command-port replies and reads values out of the parsed tree by exact
 * type. ParseApiReply first runs HasApiReplyShape, a cheap scan that refuses deep or oversized
 * text, then runs the jsoncpp Reader, and resets the root on any failure. ApiParsePermit draws on
 * one process-wide semaphore to bound how many trees exist at once. The Json* accessors return a
 * shared static null or an empty optional instead of converting a value of the wrong type.
 */
#include "net/ApiJson.h"

#include <climits>
#include <exception>
#include <semaphore>

namespace {

std::counting_semaphore<kApiParsePermits> &ParsePermits()
{
    // A function-local static, created once on first use with all 8 permits free.
    static std::counting_semaphore<kApiParsePermits> permits(kApiParsePermits);
    return permits;
}

// Index just past a comment that starts at text[i] ("/*...*/" or "//" to the line end),
// as the reader skips it; i itself when no comment starts there.
std::size_t SkipComment(std::string_view text, std::size_t i)
{
    if (text[i] != '/' || i + 1 >= text.size())
        return i;
    if (text[i + 1] == '*') {
        std::size_t end = text.find("*/", i + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    if (text[i + 1] == '/') {
        std::size_t end = text.find_first_of("\r\n", i + 2);
        // Returns the index of the line end itself, not the index past it, so the scan goes on
        // from the line end.
        return end == std::string_view::npos ? text.size() : end;
    }
    return i;
}

const Json::Value &NullValue()
{
    static const Json::Value null;
    return null;
}

} // namespace

bool HasApiReplyShape(std::string_view text)
{
    int depth = 0;
    // Starts at 1 for the root; each opening bracket and each comma adds one. Example: {"a":[1,2]}
    // counts 1 + { + [ + , = 4, at depth 2.
    std::size_t values = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Texts are skipped before comments are looked for, so a // inside a text is not taken as
        // a comment.
        if (c == '"') {
            // A text ends at the next quote that no backslash escapes.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            continue;
        }
        if (std::size_t after = SkipComment(text, i); after != i) {
            // Set to one less than the end because the loop's ++i follows.
            i = after - 1;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kApiReplyMaxDepth)
                return false;
            ++values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values > kApiReplyMaxValues)
            return false;
    }
    return true;
}

bool ParseApiReply(std::string_view text, Json::Value &root)
{
    root = Json::Value();
    if (!HasApiReplyShape(text))
        return false;
    try {
        Json::Reader reader;
        // The last argument asks the Reader to collect comments, the same comments that
        // SkipComment passes over when counting.
        if (reader.parse(text.data(), text.data() + text.size(), root, true))
            return true;
    } catch (const std::exception &) {
        // The library's nesting limit and a failed allocation throw: the reply did not parse.
    }
    root = Json::Value(); // a half-built tree must not pass the envelope check
    return false;
}

ApiParsePermit::ApiParsePermit()
{
    ParsePermits().acquire();
}

ApiParsePermit::~ApiParsePermit()
{
    ParsePermits().release();
}

bool HasStatusEnvelope(const Json::Value &root)
{
    return !JsonMember(root, "STATUS").isNull();
}

const Json::Value &JsonMember(const Json::Value &object, const char *name)
{
    if (!object.isObject())
        return NullValue();
    const Json::Value *member = object.find(name, name + std::char_traits<char>::length(name));
    return member ? *member : NullValue();
}

const Json::Value &JsonElement(const Json::Value &array, Json::ArrayIndex index)
{
    if (!array.isArray() || index >= array.size())
        return NullValue();
    return array[index];
}

std::optional<long long> JsonInt64(const Json::Value &value)
{
    if (value.type() == Json::intValue)
        return static_cast<long long>(value.asInt64());
    // An unsigned value above LLONG_MAX has no long long form and yields nothing.
    if (value.type() == Json::uintValue && value.asUInt64() <= static_cast<Json::UInt64>(LLONG_MAX))
        return static_cast<long long>(value.asUInt64());
    return std::nullopt;
}

std::optional<int> JsonInt(const Json::Value &value)
{
    std::optional<long long> wide = JsonInt64(value);
    if (!wide || *wide < INT_MIN || *wide > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*wide);
}

std::optional<double> JsonReal(const Json::Value &value)
{
    if (value.type() != Json::realValue)
        return std::nullopt;
    return value.asDouble();
}

std::optional<std::string> JsonText(const Json::Value &value)
{
    if (value.type() != Json::stringValue)
        return std::nullopt;
    return value.asString();
}
