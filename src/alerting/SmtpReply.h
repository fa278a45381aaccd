#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reading what an SMTP server sends: where a reply ends, its code, and the keywords of
// an EHLO reply. Pure functions over the received bytes, so they can be fed anything a
// hostile server might send; callable from any thread.

// The receive buffer of the client holds 10,240 bytes with room for a terminator, so a
// reply longer than this can never be taken whole.
constexpr size_t kSmtpReplyLimit = 10239;

enum class SmtpReplyState {
    Incomplete, // no final line yet: read on
    Complete,   // `length` bytes form the reply, `code` is its final line's code
    Malformed,  // a line that no server following the protocol sends
};

struct SmtpReplyScan {
    SmtpReplyState state = SmtpReplyState::Incomplete;
    int code = 0;
    size_t length = 0; // through the final line's line end
};

// Every line of a reply starts with three digits. A line whose fourth character is a
// space, or that holds the three digits only, is the final one; a hyphen continues the
// reply. Lines end with CR LF; a bare LF is taken as a line end as well. Anything else at
// the start of a line (also of a line still arriving) makes the reply malformed, so a
// server speaking something other than SMTP fails at once instead of at the time-out.
SmtpReplyScan ScanSmtpReply(std::string_view bytes);

// The extension keywords of an EHLO reply, upper case: the first word of every line after
// the greeting line ("STARTTLS", "AUTH", "SIZE"...).
std::vector<std::string> EhloKeywords(std::string_view reply);

// The mechanisms an EHLO reply offers after "AUTH" (or the older "AUTH="), upper case.
std::vector<std::string> EhloAuthMechanisms(std::string_view reply);

// True when the EHLO reply names the extension keyword (without regard to case).
bool EhloOffers(std::string_view reply, std::string_view keyword);

// The text after the code and separator of the reply's final line ("334 <text>"),
// without its line end.
std::string_view FinalLineText(std::string_view reply);

// Runs every parser that server bytes reach (reply scanning, EHLO keywords, the challenge
// decoding and the DIGEST-MD5 challenge parser) over one buffer: the entry point for
// fuzzing. Returns the scan so a harness can check its invariants.
SmtpReplyScan ExerciseSmtpReplyParsers(std::string_view bytes);
