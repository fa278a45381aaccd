/*
 * Finds where a server's reply ends and reads its code, then takes EHLO replies apart into
 * extension keywords and AUTH mechanisms. ScanSmtpReply works on raw, possibly partial bytes; the
 * other public functions take a complete reply and go through ReplyLines, which splits at LF and
 * drops a CR, and ExtensionTexts, which skips the greeting line and each line's four-character
 * prefix. Words upper-cases every word, so keyword comparisons ignore case.
 * ExerciseSmtpReplyParsers chains them all over one buffer.
 */
#include "alerting/SmtpReply.h"

#include <algorithm>
#include <cctype>

#include "alerting/SmtpAuth.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits a complete reply into its lines without line ends.
std::vector<std::string_view> ReplyLines(std::string_view reply)
{
    std::vector<std::string_view> lines;
    // A final line end leaves nothing behind, so "250 OK\r\n" yields one line, not a trailing
    // empty one.
    while (!reply.empty()) {
        size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        reply.remove_prefix(end + 1);
    }
    return lines;
}

// The words of a line's text (after "250-" or "250 "), split at blanks and, for the old
// "AUTH=" form, at the equals sign of the first word.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(Upper(text.substr(start, i - start)));
    }
    // Splits "AUTH=LOGIN" into "AUTH" and "LOGIN"; a bare "AUTH=" leaves just "AUTH".
    if (!words.empty()) {
        size_t eq = words[0].find('=');
        if (eq != std::string::npos) {
            std::string rest = words[0].substr(eq + 1);
            words[0].resize(eq);
            if (!rest.empty())
                words.insert(words.begin() + 1, rest);
        }
    }
    return words;
}

// The text of every extension line (all lines but the first) of an EHLO reply.
std::vector<std::string_view> ExtensionTexts(std::string_view reply)
{
    std::vector<std::string_view> texts;
    std::vector<std::string_view> lines = ReplyLines(reply);
    for (size_t i = 1; i < lines.size(); ++i)
        texts.push_back(lines[i].size() > 4 ? lines[i].substr(4) : std::string_view{});
    return texts;
}

} // namespace

SmtpReplyScan ScanSmtpReply(std::string_view bytes)
{
    SmtpReplyScan scan;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        // Without a LF the rest of the buffer is a line still arriving; npos as the length takes
        // all of it.
        std::string_view line = bytes.substr(pos, end == std::string_view::npos ? end : end - pos);
        bool whole = end != std::string_view::npos;
        if (whole && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A line still arriving is judged on what it already shows.
        size_t known = std::min<size_t>(line.size(), 4);
        for (size_t i = 0; i < known && i < 3; ++i) {
            if (!IsDigit(line[i])) {
                scan.state = SmtpReplyState::Malformed;
                return scan;
            }
        }
        if (known == 4 && line[3] != ' ' && line[3] != '-') {
            scan.state = SmtpReplyState::Malformed;
            return scan;
        }
        // A partial line that passed the checks means more bytes must be read.
        if (!whole)
            return scan;
        // A whole line shorter than three characters, a blank line included, carries no code.
        if (line.size() < 3) {
            scan.state = SmtpReplyState::Malformed;
            return scan;
        }
        // "250-A\r\n250 B\r\n" passes the first line and ends on the second: code 250, length 14.
        if (line.size() == 3 || line[3] == ' ') {
            scan.state = SmtpReplyState::Complete;
            scan.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            scan.length = end + 1;
            return scan;
        }
        pos = end + 1;
    }
    // Bytes ending right after a continuation line stay Incomplete.
    return scan;
}

std::vector<std::string> EhloKeywords(std::string_view reply)
{
    std::vector<std::string> keywords;
    for (std::string_view text : ExtensionTexts(reply)) {
        std::vector<std::string> words = Words(text);
        if (!words.empty())
            keywords.push_back(words[0]);
    }
    return keywords;
}

std::vector<std::string> EhloAuthMechanisms(std::string_view reply)
{
    std::vector<std::string> mechanisms;
    for (std::string_view text : ExtensionTexts(reply)) {
        std::vector<std::string> words = Words(text);
        if (words.empty() || words[0] != "AUTH")
            continue;
        for (size_t i = 1; i < words.size(); ++i) {
            // A mechanism offered on several AUTH lines is listed once, in the order first seen.
            if (std::find(mechanisms.begin(), mechanisms.end(), words[i]) == mechanisms.end())
                mechanisms.push_back(words[i]);
        }
    }
    return mechanisms;
}

bool EhloOffers(std::string_view reply, std::string_view keyword)
{
    std::vector<std::string> keywords = EhloKeywords(reply);
    // The keyword is upper-cased to match the keywords, which Words upper-cases.
    return std::find(keywords.begin(), keywords.end(), Upper(keyword)) != keywords.end();
}

std::string_view FinalLineText(std::string_view reply)
{
    std::vector<std::string_view> lines = ReplyLines(reply);
    // A final line of four characters or fewer, such as "334 ", has no text.
    if (lines.empty() || lines.back().size() <= 4)
        return {};
    return lines.back().substr(4);
}

SmtpReplyScan ExerciseSmtpReplyParsers(std::string_view bytes)
{
    SmtpReplyScan scan = ScanSmtpReply(bytes);
    if (scan.state != SmtpReplyState::Complete)
        return scan;
    // Only the complete reply is handed on; bytes after it are left out.
    std::string_view reply = bytes.substr(0, scan.length);
    EhloKeywords(reply);
    EhloAuthMechanisms(reply);
    // The challenge parser gets both the base64-decoded text and the raw text.
    if (std::optional<std::string> challenge = Base64Decode(FinalLineText(reply)))
        ParseDigestChallenge(*challenge);
    ParseDigestChallenge(FinalLineText(reply));
    return scan;
}
