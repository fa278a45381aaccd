/*
 * Implements the login computations declared alongside: base64 in both directions, MD5 as raw
 * bytes or lower-case hex, the AUTH PLAIN message, the CRAM-MD5 reply, and the DIGEST-MD5
 * challenge parser and response. Each is a free function over strings with no shared state. The
 * anonymous-namespace helpers turn bytes into hex, view text as unsigned bytes and quote values.
 * DigestMd5Response embeds DigestMd5ResponseValue, which chains Md5Raw and Md5Hex.
 */
#include "alerting/SmtpAuth.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

// Two lower-case digits per byte, high nibble first: the byte 0xA3 becomes "a3", so the result is
// twice the input length.
std::string Hex(const unsigned char *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

// Views the text's chars as unsigned bytes for the OpenSSL calls without copying, so the viewed
// text must outlive the pointer.
const unsigned char *Bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// A quoted-string of RFC 2831: quotes and backslashes inside are escaped.
std::string Quoted(std::string_view value)
{
    std::string out = "\"";
    // For a"b the result is "a\"b" with the surrounding quotes.
    for (char c : value) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    // Every 3 input bytes, and a last partial group, become 4 characters: 5 bytes give 4*((5+2)/3)
    // = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // Empty input returns here, before OpenSSL is handed a pointer into an empty string.
    if (out.empty())
        return out;
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), Bytes(bytes), int(bytes.size()));
    // EVP_EncodeBlock returns the count of characters it wrote; a negative result leaves the
    // output empty.
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Base64 comes in groups of four characters, so any other length is rejected before decoding.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Only the alphabet and '=' pass; a blank or line end anywhere makes the whole text invalid.
    for (char c : text) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    }
    if (text.empty())
        return std::string();
    // Room for three bytes per group: "QUJD" decodes into 3 bytes.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()), Bytes(text), int(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    // One or two trailing '=' mean one or two counted bytes too many: "QUI=" gives n = 3 and
    // padding 1, leaving the 2 bytes "AB".
    if (text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(size_t(n) - padding);
    return out;
}

std::string Md5Raw(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is written into the local buffer and length says how many bytes, so the string
    // takes exactly that many.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string Md5Hex(std::string_view bytes)
{
    std::string raw = Md5Raw(bytes);
    return Hex(Bytes(raw), raw.size());
}

std::string PlainAuthMessage(std::string_view login, std::string_view password)
{
    // The login goes in twice, once in each identity slot, with NUL separators that the
    // std::string keeps.
    std::string message(login);
    message.push_back('\0');
    message += login;
    message.push_back('\0');
    message += password;
    return message;
}

std::string CramMd5Response(std::string_view login, std::string_view password, std::string_view challenge)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The password is the HMAC key and the challenge the message; length receives the digest size.
    HMAC(EVP_md5(), password.data(), int(password.size()), Bytes(challenge), challenge.size(), digest,
         &length);
    return std::string(login) + " " + Hex(digest, length);
}

std::optional<std::map<std::string, std::string>> ParseDigestChallenge(std::string_view challenge)
{
    // emplace keeps the first value of a repeated name.
    std::map<std::string, std::string> directives;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < challenge.size() &&
               (challenge[i] == ' ' || challenge[i] == '\t' || challenge[i] == '\r' || challenge[i] == '\n'))
            ++i;
    };
    // Each pass reads one directive: blanks, a name up to '=' or ',', then an optional value;
    // stray commas are skipped.
    while (i < challenge.size()) {
        skipBlanks();
        if (i < challenge.size() && challenge[i] == ',') {
            ++i;
            continue;
        }
        size_t nameStart = i;
        while (i < challenge.size() && challenge[i] != '=' && challenge[i] != ',')
            ++i;
        std::string name(challenge.substr(nameStart, i - nameStart));
        // Trailing blanks before '=' are dropped and the name lower-cased, so "Realm =x" is stored
        // under realm.
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value;
        if (i < challenge.size() && challenge[i] == '=') {
            ++i;
            skipBlanks();
            if (i < challenge.size() && challenge[i] == '"') {
                ++i;
                bool closed = false;
                while (i < challenge.size()) {
                    char c = challenge[i++];
                    // A backslash takes the next character literally, so \" inside a quoted value
                    // does not close it.
                    if (c == '\\' && i < challenge.size()) {
                        value.push_back(challenge[i++]);
                    } else if (c == '"') {
                        closed = true;
                        break;
                    } else {
                        value.push_back(c);
                    }
                }
                // An unclosed quote fails the whole parse instead of returning a partial map.
                if (!closed)
                    return std::nullopt;
            } else {
                // An unquoted value runs to the next comma with trailing blanks trimmed:
                // "algorithm= md5-sess ,x" yields "md5-sess".
                size_t valueStart = i;
                while (i < challenge.size() && challenge[i] != ',')
                    ++i;
                value = std::string(challenge.substr(valueStart, i - valueStart));
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.pop_back();
            }
        }
        // RFC 2831 lets a server offer several realms; the first one is used.
        if (!name.empty())
            directives.emplace(std::move(name), std::move(value));
    }
    return directives;
}

std::string DigestMd5ResponseValue(const DigestMd5Input &in)
{
    // nc and qop are fixed; DigestMd5Response writes the same nc=00000001 and qop=auth, and the
    // two must agree for the server's check.
    const std::string nc = "00000001";
    const std::string qop = "auth";
    // A1 begins with the 16 raw MD5 bytes of login:realm:password, not their hex, then the nonce
    // and cnonce.
    std::string a1 = Md5Raw(in.login + ":" + in.realm + ":" + in.password) + ":" + in.nonce + ":" + in.cnonce;
    std::string a2 = "AUTHENTICATE:" + in.digestUri;
    // The response is hex MD5 of hex(MD5(A1)), nonce, nc, cnonce, qop and hex(MD5(A2)), joined by
    // colons.
    return Md5Hex(Md5Hex(a1) + ":" + in.nonce + ":" + nc + ":" + in.cnonce + ":" + qop + ":" + Md5Hex(a2));
}

std::string DigestMd5Response(const DigestMd5Input &in)
{
    std::string text = "charset=utf-8";
    text += ",username=" + Quoted(in.login);
    if (!in.realm.empty())
        text += ",realm=" + Quoted(in.realm);
    text += ",nonce=" + Quoted(in.nonce);
    text += ",nc=00000001";
    text += ",cnonce=" + Quoted(in.cnonce);
    text += ",digest-uri=" + Quoted(in.digestUri);
    // The response value is bare hex, left unquoted like nc and qop.
    text += ",response=" + DigestMd5ResponseValue(in);
    text += ",qop=auth";
    return text;
}
