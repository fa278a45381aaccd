/*
 * Tests the SMTP helpers in isolation: scanning server replies, reading EHLO extensions, Base64
 * and SASL responses, digest challenge parsing, error texts and recipient checks. No server is
 * contacted.
 */
#include <string>

#include <gtest/gtest.h>

#include "alerting/Smtp.h"
#include "alerting/SmtpAuth.h"
#include "alerting/SmtpReply.h"

namespace {

TEST(SmtpReplyScan, FinalLineRuleOverTable)
{
    struct Row {
        std::string bytes;
        SmtpReplyState state;
        int code;
        size_t length;
    };
    // Length counts bytes through the final line's line feed, so 8 + 16 + 10 gives 34 for the
    // three-line reply. Only the first of two replies in a buffer is measured, giving 7, and a
    // bare line feed also ends a line.
    const Row rows[] = {
        {"220 ready\r\n", SmtpReplyState::Complete, 220, 11},
        {"250\r\n", SmtpReplyState::Complete, 250, 5},
        {"250-mx\r\n250-AUTH LOGIN\r\n250 HELP\r\n", SmtpReplyState::Complete, 250, 34},
        {"250-mx\r\n250-AUTH LOGIN\r\n", SmtpReplyState::Incomplete, 0, 0},
        {"250-mx\r\n250 HELP", SmtpReplyState::Incomplete, 0, 0}, // final line without its end
        {"220 a\r\n250 pipelined\r\n", SmtpReplyState::Complete, 220, 7},
        {"220 bare line feed\n", SmtpReplyState::Complete, 220, 19},
        {"", SmtpReplyState::Incomplete, 0, 0},
        {"2", SmtpReplyState::Incomplete, 0, 0},
        {"2x0 hello\r\n", SmtpReplyState::Malformed, 0, 0},
        {"2x", SmtpReplyState::Malformed, 0, 0}, // judged before the line ends
        {"250_x\r\n", SmtpReplyState::Malformed, 0, 0},
        {"25\r\n", SmtpReplyState::Malformed, 0, 0},
        {"\r\n", SmtpReplyState::Malformed, 0, 0},
        {"250-ok\r\nHELLO\r\n", SmtpReplyState::Malformed, 0, 0},
        {"HTTP/1.1 400 Bad Request\r\n", SmtpReplyState::Malformed, 0, 0},
        {"354 go ahead % with %s\r\n", SmtpReplyState::Complete, 354, 24},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.bytes);
        SmtpReplyScan scan = ScanSmtpReply(row.bytes);
        EXPECT_EQ(scan.state, row.state);
        // Code and length are only checked for complete replies, because they are left unset
        // otherwise.
        if (row.state == SmtpReplyState::Complete) {
            EXPECT_EQ(scan.code, row.code);
            EXPECT_EQ(scan.length, row.length);
        }
    }
}

TEST(SmtpReplyScan, EhloKeywordsAreWholeWordsOfExtensionLines)
{
    // The first line is the greeting and never counts. An extension's keyword is the first word of
    // its line, matched whatever its case, and the old "AUTH=" form also lists mechanisms.
    const std::string ehlo = "250-mx.example greets AUTH-HOST STARTTLS-less\r\n"
                             "250-SIZE 33554432\r\n"
                             "250-auth plain LOGIN cram-md5\r\n"
                             "250-AUTH=DIGEST-MD5\r\n"
                             "250-STARTTLS\r\n"
                             "250 HELP\r\n";
    EXPECT_TRUE(EhloOffers(ehlo, "STARTTLS"));
    EXPECT_TRUE(EhloOffers(ehlo, "auth"));
    EXPECT_FALSE(EhloOffers(ehlo, "8BITMIME"));
    // Mechanisms come back upper-cased, in the order they appear across the AUTH lines.
    EXPECT_EQ(EhloAuthMechanisms(ehlo),
              (std::vector<std::string>{"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}));

    // Keywords in the greeting line or inside another line's text do not count.
    const std::string greetingOnly = "250-mx STARTTLS AUTH LOGIN\r\n250 SIZE 1000 STARTTLS\r\n";
    EXPECT_FALSE(EhloOffers(greetingOnly, "STARTTLS"));
    EXPECT_FALSE(EhloOffers(greetingOnly, "AUTH"));
    EXPECT_TRUE(EhloAuthMechanisms(greetingOnly).empty());

    // FinalLineText returns the text after the last line's code and separator, and it is empty
    // when the code stands alone.
    EXPECT_EQ(FinalLineText("250-a\r\n334 UGFzc3dvcmQ6\r\n"), "UGFzc3dvcmQ6");
    EXPECT_EQ(FinalLineText("334\r\n"), "");
}

TEST(SmtpAuth, Base64RoundTripsAndRefusesJunk)
{
    // The empty string and lengths 1 to 3 cover every padding case; embedded NULs and 0xFF bytes
    // check that nothing is treated as text.
    for (std::string text : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                             std::string("user\0user\0pass", 14), std::string(300, '\xff')}) {
        SCOPED_TRACE(text.size());
        std::optional<std::string> back = Base64Decode(Base64Encode(text));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, text);
    }
    // A fixed expected string pins down PlainAuthMessage's exact byte layout, not just the round
    // trip.
    EXPECT_EQ(Base64Encode(PlainAuthMessage("tim", "tanstaaf")), "dGltAHRpbQB0YW5zdGFhZg==");
    // Decoding refuses a length that is not a multiple of four, a character outside the alphabet,
    // a space and a trailing CRLF, so no whitespace is skipped.
    for (const char *junk : {"abc", "ab!d", "YW Jj", "YWJj\r\n"}) {
        SCOPED_TRACE(junk);
        EXPECT_FALSE(Base64Decode(junk));
    }
}

TEST(SmtpAuth, CramMd5MatchesTheRfcExample)
{
    // RFC 2195, section 2.
    EXPECT_EQ(CramMd5Response("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
              "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(SmtpAuth, DigestMd5MatchesTheRfcExample)
{
    // RFC 2831, section 4: the response value does not depend on the protocol name.
    DigestMd5Input in{"chris",          "secret",         "elwood.innosoft.com",
                      "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"};
    EXPECT_EQ(DigestMd5ResponseValue(in), "d388dad90d4bbd760a152321f2143af7");
    EXPECT_EQ(DigestMd5Response(in), "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\","
                                     "nonce=\"OA6MG9tEQGm2hh\",nc=00000001,cnonce=\"OA6MHXh6VqTrRk\","
                                     "digest-uri=\"imap/elwood.innosoft.com\","
                                     "response=d388dad90d4bbd760a152321f2143af7,qop=auth");
    in.realm.clear();
    // With an empty realm, the realm directive is left out of the response entirely, not sent
    // empty.
    EXPECT_EQ(DigestMd5Response(in).find("realm="), std::string::npos);
}

TEST(SmtpAuth, DigestChallengeDirectives)
{
    auto d = ParseDigestChallenge("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                                  "algorithm=md5-sess,charset=utf-8");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->at("realm"), "elwood.innosoft.com");
    EXPECT_EQ(d->at("nonce"), "OA6MG9tEQGm2hh");
    EXPECT_EQ(d->at("algorithm"), "md5-sess");

    // Keys are matched without regard to case, spaces around tokens are skipped, a backslash
    // escapes a quote inside a quoted value, and a trailing comma is accepted.
    auto spaced = ParseDigestChallenge(" Nonce = \"a\\\"b\" , realm=x ,");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->at("nonce"), "a\"b");
    EXPECT_EQ(spaced->at("realm"), "x");

    // An unterminated quoted value makes the whole parse fail.
    EXPECT_FALSE(ParseDigestChallenge("realm=\"r\",nonce=\"never ends"));
    // A bare token without "=" does not fail the parse; it just yields no nonce.
    EXPECT_FALSE(ParseDigestChallenge("x")->contains("nonce"));
}

TEST(SmtpErrorText, EveryKindOfCode)
{
    // Zero means no error and gives an empty text. Unknown codes, negatives included, share one
    // fallback text, and an ECSmtp's what() is the text of its code.
    EXPECT_EQ(CSmtp::ErrorText(0), "");
    EXPECT_EQ(CSmtp::ErrorText(406), "Bad login or password");
    EXPECT_EQ(CSmtp::ErrorText(416), "The STARTTLS command is not supported by the server");
    EXPECT_EQ(CSmtp::ErrorText(203), "Undefined at least one reciepent");
    EXPECT_EQ(CSmtp::ErrorText(109), "Undefined error id");
    EXPECT_EQ(CSmtp::ErrorText(403), "Undefined error id");
    EXPECT_EQ(CSmtp::ErrorText(-5), "Undefined error id");
    EXPECT_STREQ(ECSmtp(405).what(), "Message is too big");
}

TEST(SmtpAddress, NullOrBrokenRecipientIsRefused)
{
    CSmtp smtp;
    // A null pointer, an embedded CR or LF, and a tab are all refused with code 209.
    for (const char *bad : {static_cast<const char *>(nullptr), "a@b\r\nRCPT TO:<x@y>", "a\tb"}) {
        try {
            smtp.AddTo(bad);
            ADD_FAILURE() << "accepted a bad recipient";
        } catch (const ECSmtp &e) {
            EXPECT_EQ(e.Code(), 209);
        }
    }
    EXPECT_NO_THROW(smtp.AddTo("")); // sent as RCPT TO:<>
}

} // namespace
