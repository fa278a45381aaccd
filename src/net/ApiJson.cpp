#include "net/ApiJson.h"

#include <climits>

namespace {

const Json::Value &NullValue()
{
    static const Json::Value null;
    return null;
}

} // namespace

bool ParseApiReply(std::string_view text, Json::Value &root)
{
    Json::Reader reader;
    root = Json::Value();
    if (reader.parse(text.data(), text.data() + text.size(), root, true))
        return true;
    root = Json::Value(); // a half-built tree must not pass the envelope check
    return false;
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
