#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The computations behind the SMTP logins and the MIME attachments, built on OpenSSL's
// base64, MD5 and HMAC. Pure functions; callable from any thread.

std::string Base64Encode(std::string_view bytes);
// nullopt for text that is not base64 (blanks and line ends are not allowed inside).
std::optional<std::string> Base64Decode(std::string_view text);

std::string Md5Hex(std::string_view bytes); // lower-case hex
std::string Md5Raw(std::string_view bytes); // the 16 digest bytes

// AUTH PLAIN's message: login NUL login NUL password.
std::string PlainAuthMessage(std::string_view login, std::string_view password);

// CRAM-MD5 (RFC 2195): login, a blank and the lower-case hex HMAC-MD5 of the challenge
// keyed with the password (a key longer than 64 bytes is replaced by its MD5 first, as
// HMAC prescribes). The result is sent base64-encoded.
std::string CramMd5Response(std::string_view login, std::string_view password, std::string_view challenge);

// The directives of a DIGEST-MD5 challenge (RFC 2831): name=value or name="value",
// separated by commas; names lower case. nullopt when a quoted value never ends.
std::optional<std::map<std::string, std::string>> ParseDigestChallenge(std::string_view challenge);

struct DigestMd5Input {
    std::string login;
    std::string password;
    std::string realm; // empty when the challenge names none
    std::string nonce;
    std::string cnonce;
    std::string digestUri; // "smtp/" and the server's dotted address
};

// The lower-case hex "response" directive of RFC 2831 with qop "auth" and nc 00000001.
std::string DigestMd5ResponseValue(const DigestMd5Input &input);

// The whole client response: charset, username, realm (when there is one), nonce, nc,
// cnonce, digest-uri, response and qop. Sent base64-encoded.
std::string DigestMd5Response(const DigestMd5Input &input);
