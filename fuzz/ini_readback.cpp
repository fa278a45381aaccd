// Any file the settings reader accepts, any key written into it: the key reads back as
// written, every other key reads as before, and a refused write changes nothing.
#include <cstdlib>
#include <set>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/IniFile.h"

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

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(16);
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::string file = input.ConsumeRemainingBytesAsString();

    const IniDocument before = IniDocument::Parse(file);
    IniDocument doc = before;
    if (doc.Set(section, key, value)) {
        Require(doc.Serialize() == file);
        return 0;
    }
    const IniDocument after = IniDocument::Parse(doc.Serialize());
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
