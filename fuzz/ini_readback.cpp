// Any file the settings reader accepts, in either encoding, any key written into it: the
// key reads back as written, every other key reads as before, the file keeps its
// encoding (or holds only ASCII), and a refused write changes nothing. Input: three
// length-prefixed fields (section, key, value), then the file's bytes.
#include <set>
#include <string>

#include "core/IniFile.h"
#include "support/FuzzSupport.h"

namespace {

std::string Trimmed(std::string text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

std::string Lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzz::Require;
    std::string_view rest = fuzz::AsText(data, size);
    const std::string section(fuzz::TakeField(rest, 16));
    const std::string key(fuzz::TakeField(rest, 16));
    const std::string value(fuzz::TakeField(rest, 64));
    const std::string file(rest);

    const IniDocument before = IniDocument::Parse(file);
    Require(before.Encoding() == DetectEncoding(file));
    // The profile readers over every key the file holds.
    for (const auto &name : before.Keys()) {
        (void)before.GetString(name.first, name.second, "", 64);
        (void)before.GetInt(name.first, name.second, -1);
        (void)before.GetAtof(name.first, name.second, "0");
    }
    IniDocument doc = before;
    if (doc.Set(section, key, value)) {
        Require(doc.Serialize() == file);
        return 0;
    }
    const std::string bytes = doc.Serialize();
    const IniDocument after = IniDocument::Parse(bytes);
    // Text without a byte above 127 reads alike in both encodings, so only then may the
    // detection name the other one.
    Require(after.Encoding() == before.Encoding() || IsAscii(bytes));
    const std::pair<std::string, std::string> written{Lower(Trimmed(section)), Lower(Trimmed(key))};
    Require(after.Find(section, key) == Trimmed(value));
    std::set<std::pair<std::string, std::string>> known;
    for (const auto &name : before.Keys()) {
        known.insert(name);
        if (name != written)
            Require(after.Find(name.first, name.second) == before.Find(name.first, name.second));
    }
    known.insert(written);
    for (const auto &name : after.Keys())
        Require(known.count(name) == 1);
    return 0;
}
