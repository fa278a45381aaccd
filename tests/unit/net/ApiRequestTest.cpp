/*
 * Tests the parts of the miner API client that need no connection: the JSON request text, the port
 * default and how a reply buffer becomes text. It also covers the connect timeout's split into
 * seconds and microseconds and the JSON reply helpers. ParseApiReply refuses overly deep or large
 * replies before the JSON library reads them. The typed accessors give an empty result for a value
 * of the wrong type instead of converting it.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/ApiClient.h"
#include "net/ApiJson.h"
#include "net/Stream.h"

namespace {

TEST(ApiRequestTest, TemplateInsertsParametersAsTheyStand)
{
    // With no parameter the parameter field is an empty string, and the command follows it.
    EXPECT_EQ(BuildApiRequest("devs"), R"({"parameter": "", "command": "devs"})");
    EXPECT_EQ(BuildApiRequest("pgasetwarnsafe", "30,80"),
              R"({"parameter": "30,80", "command": "pgasetwarnsafe"})");
    // The parameter is copied into the template without escaping, so a quote inside it appears as
    // it is.
    EXPECT_EQ(BuildApiRequest("x", "a\"b"), R"({"parameter": "a"b", "command": "x"})");
}

TEST(ApiRequestTest, PortSettingBelowOneMeansDefault)
{
    // Zero and negative settings give 4029; a positive value is used unchanged.
    EXPECT_EQ(ApiPortFromSetting(0), 4029);
    EXPECT_EQ(ApiPortFromSetting(-3), 4029);
    EXPECT_EQ(ApiPortFromSetting(4028), 4028);
}

TEST(ApiRequestTest, ReplyTextEndsAtFirstNulOrEnd)
{
    std::string withNul("ab\0cd", 5);
    // Reading stops at the NUL at index 2 even though five bytes were passed.
    EXPECT_EQ(ApiReplyText(withNul.data(), withNul.size()), "ab");
    EXPECT_EQ(ApiReplyText("abc", 3), "abc");
    EXPECT_EQ(ApiReplyText("", 0), "");
}

TEST(ConnectTimeoutTest, SplitsMilliseconds)
{
    // 1500 ms splits into 1 s plus 500 ms, held as 500000 microseconds.
    ConnectTimeout t = ConnectTimeout::FromMilliseconds(1500);
    EXPECT_EQ(t.seconds, 1);
    EXPECT_EQ(t.microseconds, 500000);
    EXPECT_EQ(ConnectTimeout::FromMilliseconds(100).microseconds, 100000);
    // A negative input gives no wait at all.
    EXPECT_EQ(ConnectTimeout::FromMilliseconds(-5).TotalMilliseconds(), 0);
    // The wait counts whole milliseconds; a part of one is a wait, not none.
    EXPECT_EQ((ConnectTimeout{0, 500}).TotalMilliseconds(), 1);
    // Microseconds round up to whole milliseconds: 1 s plus 500001 µs gives 1000 plus 501, so
    // 1501.
    EXPECT_EQ((ConnectTimeout{1, 500001}).TotalMilliseconds(), 1501);
    EXPECT_EQ((ConnectTimeout{2, 0}).TotalMilliseconds(), 2000);
}

TEST(ApiJsonTest, EnvelopeNeedsStatusOnAnObject)
{
    struct Row {
        const char *text;
        bool parses;
        bool envelope;
    };
    // Only the first row, an object whose STATUS holds an array, counts as an envelope. An object
    // without STATUS, a null STATUS, an array or a bare number parse but do not count, and text
    // that does not parse never does.
    const Row rows[] = {
        {R"({"STATUS":[{"Msg":"ok"}],"DEVS":[]})", true, true},
        {R"({"DEVS":[{"PGA":0}]})", true, false},
        {R"({"STATUS":null})", true, false},
        {R"([1,2,3])", true, false},
        {R"(42)", true, false},
        {R"({"STATUS":[)", false, false},
        {"\x01\xff garbage", false, false},
    };
    for (const Row &row : rows) {
        Json::Value root;
        EXPECT_EQ(ParseApiReply(row.text, root), row.parses) << row.text;
        EXPECT_EQ(HasStatusEnvelope(root), row.envelope) << row.text;
    }
}

TEST(ApiJsonTest, IntegerIsNotRealAndWrongTypesAreSkipped)
{
    Json::Value root;
    // The reply mixes integers, reals, a text, null and a value past 32 bits, to show that each
    // accessor accepts only its own type.
    ASSERT_TRUE(ParseApiReply(R"({"i":0,"r":0.0,"e":1e3,"s":"7","n":null,"big":4294967296,"neg":-2})", root));
    EXPECT_EQ(JsonInt(JsonMember(root, "i")), 0);
    EXPECT_FALSE(JsonReal(JsonMember(root, "i"))); // "MHS av": 0 is skipped where a real is needed
    EXPECT_EQ(JsonReal(JsonMember(root, "r")), 0.0);
    EXPECT_EQ(JsonReal(JsonMember(root, "e")), 1000.0);
    EXPECT_FALSE(JsonInt(JsonMember(root, "r")));
    EXPECT_FALSE(JsonInt(JsonMember(root, "s")));
    EXPECT_EQ(JsonText(JsonMember(root, "s")), "7");
    EXPECT_FALSE(JsonText(JsonMember(root, "n")));
    // 4294967296 is 2 to the 32nd, too large for JsonInt but within JsonInt64.
    EXPECT_FALSE(JsonInt(JsonMember(root, "big")));
    EXPECT_EQ(JsonInt64(JsonMember(root, "big")), 4294967296LL);
    EXPECT_EQ(JsonInt(JsonMember(root, "neg")), -2);
    EXPECT_TRUE(JsonMember(root, "absent").isNull());
    EXPECT_TRUE(JsonMember(JsonMember(root, "i"), "x").isNull()); // member of a number
    EXPECT_TRUE(JsonElement(JsonMember(root, "s"), 0).isNull());  // element of a text
}

// Replies shaped as no miner sends them are refused before the library sees them, and a
// throw from the library (its own nesting limit) reads as a reply that did not parse.
TEST(ApiJsonTest, RepliesNoMinerSendsDoNotParse)
{
    // nested(n) builds n opening brackets and then n closing ones, so its depth is n.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto numbers = [](std::size_t count) {
        std::string text = "[0";
        for (std::size_t i = 1; i < count; ++i)
            text += ",0";
        return text + "]";
    };
    // The envelope puts padding three levels deep (outer object, DEVS array, inner object).
    // Padding of depth kApiReplyMaxDepth - 3 therefore reaches exactly the limit, and one level
    // more is refused.
    auto envelope = [](const std::string &padding) {
        return R"({"STATUS":[{}],"DEVS":[{"x":)" + padding + "}]}";
    };
    struct Row {
        std::string name;
        std::string text;
        bool parses;
    };
    // Brackets inside a string do not count toward depth, and an escaped quote does not end the
    // string. A quote inside a comment does not start one, so the two comment rows are still
    // refused for size or depth.
    const Row rows[] = {
        {"deep within the limit", envelope(nested(kApiReplyMaxDepth - 3)), true},
        {"one level too deep", envelope(nested(kApiReplyMaxDepth - 2)), false},
        {"past the library's own limit", envelope(nested(1001)), false},
        {"a hundred thousand levels", nested(100000), false},
        {"brackets inside a text do not count", envelope("\"" + nested(1001) + "\""), true},
        {"an escaped quote does not end the text", envelope("\"\\\"" + nested(1001) + "\""), true},
        {"values within the limit", envelope(numbers(kApiReplyMaxValues - 8)), true},
        {"300000 values", envelope(numbers(300000)), false},
        {"a quote in a comment hides nothing", "/* \" */" + envelope(numbers(300000)), false},
        {"nor does one after a line comment", "// \"\n" + envelope(nested(1001)), false},
    };
    for (const Row &row : rows) {
        Json::Value root;
        EXPECT_EQ(ParseApiReply(row.text, root), row.parses) << row.name;
        EXPECT_EQ(HasStatusEnvelope(root), row.parses) << row.name;
    }
    // Without the shape check, the library itself throws on the deep reply; the parser
    // still must not.
    Json::Value root;
    // Json::Reader is called directly here to show it throws on this input; ParseApiReply returned
    // false for the same text above.
    EXPECT_ANY_THROW(Json::Reader().parse(envelope(nested(1001)), root));
}

} // namespace
