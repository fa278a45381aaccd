#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "core/IniFile.h"
#include "core/PositionFiles.h"
#include "core/SettingsStore.h"
#include "core/TextCodec.h"
#include "discovery/SegmentList.h"
#include "support/TestSupport.h"

namespace {

std::string DataFile(const std::string &name)
{
    std::ifstream in(std::string(FARMPILOT_TEST_DATA) + "/encoding/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Remarks(const std::vector<NetworkSegment> &segments)
{
    std::vector<std::string> remarks;
    for (const NetworkSegment &s : segments)
        remarks.push_back(s.remark);
    return remarks;
}

std::vector<std::string> Lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// Operators' files as they come from a Windows workstation (GBK whose bytes are also
// valid UTF-8), from a Linux editor (UTF-8 with and without a byte order mark), and a GBK
// file whose only bytes that are not UTF-8 are in the line the operator renames. Each goes
// through a start-up (which seeds keys) and a segment rename, then is read back.
TEST(TextEncoding, OperatorFilesKeepTheirTextThroughStartUpAndRename)
{
    struct Case {
        const char *file;
        std::vector<std::string> remarks;
        std::string rename;
    } cases[] = {
        {"gbk.ini", {"专业", "一楼", "水台"}, "机房A"},
        {"utf8.ini", {"专业", "一楼", "水台"}, "机房A"},
        {"utf8-bom.ini", {"专业", "一楼", "水台"}, "机房A"},
        {"gbk-flip.ini", {"网段", "专业", "一楼"}, "rack"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string original = DataFile(c.file);
        ASSERT_FALSE(original.empty());
        testsupport::SandboxDir dir;
        dir.Write("config.ini", original);
        IniFile ini(dir.File("config.ini"));

        LiveSettings live;
        std::vector<NetworkSegment> segments;
        LoadWindowSettings(ini, live, segments,
                           std::chrono::year_month_day{std::chrono::year(2026) / 12 / 12});
        EXPECT_EQ(live.mails, "一专业@farm.test;");
        EXPECT_EQ(Remarks(segments), c.remarks);

        SegmentList list(SegmentList::SettingsFileWriter(ini));
        list.Load(segments);
        ASSERT_TRUE(list.Edit(0, segments[0].range, c.rename));

        ReadWindowSettings(ini, live, segments);
        EXPECT_EQ(live.mails, "一专业@farm.test;");
        std::vector<std::string> expected = c.remarks;
        expected[0] = c.rename;
        EXPECT_EQ(Remarks(segments), expected);

        // The other lines keep their bytes; the file its encoding and its byte order mark.
        const std::string after = dir.Read("config.ini");
        EXPECT_EQ(DetectEncoding(after), DetectEncoding(original));
        EXPECT_EQ(after.starts_with(kUtf8Bom), original.starts_with(kUtf8Bom));
        for (const std::string &line : Lines(std::string(StripUtf8Bom(original)))) {
            if (!line.starts_with("VLANREMARK0=")) {
                EXPECT_NE(after.find(line), std::string::npos) << line;
            }
        }
    }
}

TEST(TextEncoding, NewFileIsGbk)
{
    testsupport::SandboxDir dir;
    IniFile ini(dir.File("config.ini"));
    ASSERT_TRUE(ini.WriteString("COMMON", "MAILS", "一专业@farm.test;"));
    EXPECT_EQ(dir.Read("config.ini"), "[COMMON]\r\nMAILS=\xD2\xBB\xD7\xA8\xD2\xB5@farm.test;\r\n");
    EXPECT_EQ(ini.GetString("COMMON", "MAILS", "", 500), "一专业@farm.test;");
}

// Short texts whose GBK bytes are valid UTF-8, or whose UTF-8 bytes are valid GBK, read
// as written in either encoding: in config.ini and in the list files alike.
TEST(TextEncoding, AmbiguousShortTextsReadAsWritten)
{
    const char *texts[] = {"一", "专业", "业务", "中文", "一楼", "水台", "老化成功", "网段", "rack-07"};
    for (const char *text : texts) {
        std::optional<std::string> gbk = Utf8ToGbk(text);
        ASSERT_TRUE(gbk) << text;
        for (const std::string &bytes : {*gbk, std::string(text)}) {
            SCOPED_TRACE(std::string(text) + (bytes == text ? " in UTF-8" : " in GBK"));
            EXPECT_EQ(IniDocument::Parse("[A]\r\nk=" + bytes + "\r\n").GetString("A", "k", "", 500), text);
            EXPECT_EQ(DecodeFileText("No.,IP\r\n1,10.0.0.1," + bytes + "\r\n"),
                      std::string("No.,IP\r\n1,10.0.0.1,") + text + "\r\n");
        }
    }
    // A byte order mark decides for UTF-8 whatever follows.
    EXPECT_EQ(DecodeFileText("\xEF\xBB\xBF\xD2\xBB"), "\xD2\xBB") << "kept as the Cyrillic letter it is";
}

// GBK text whose bytes are the UTF-8 of common characters ("涓撲笟" is the UTF-8 of
// "专业" read as GBK) would make the whole file read as UTF-8: the writer marks the
// file's encoding so every value still reads as written.
TEST(TextEncoding, TextThatWouldFlipTheFileIsMarked)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[A]\r\nk=1\r\n");
    IniFile ini(dir.File("config.ini"));
    ASSERT_TRUE(ini.WriteString("A", "v", "涓撲笟"));
    EXPECT_EQ(ini.GetString("A", "v", "", 500), "涓撲笟");
    EXPECT_EQ(ini.GetString("A", "k", "", 500), "1");
    EXPECT_TRUE(
        dir.Read("config.ini").starts_with(std::string(EncodingMarkerLine(FileEncoding::Gbk)) + "\r\n"));
    ASSERT_TRUE(ini.WriteString("A", "k", "2"));
    EXPECT_EQ(ini.GetString("A", "v", "", 500), "涓撲笟");
}

// For every file the reader accepts and every text the file's encoding can hold, writing a
// key and reading the file back gives the written text, and every other key reads as
// before. Files and texts are drawn from what makes encodings ambiguous.
TEST(TextEncoding, WrittenKeyReadsBackAndNothingElseChanges)
{
    const std::vector<std::string> pieces = {
        "a",       "Z",  "0",  " ",  "-",  "@",  ";",  "=",  "[",
        "]",       "一", "专", "业", "务", "中", "文", "网", "段",
        "涓",      "撲", "笟", "楼", "水", "台", "€",  "、", "。",
        "（",      "°",  "é",  "ж",  "һ",  "ר",  "ҵ",  "😀",  "\xEE\x80\x80" /* private use */,
        "\xC2\x80" /* C1 control */};
    std::mt19937 random(20261212);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto text = [&] {
        std::string t;
        for (size_t n = 1 + pick(6); n > 0; --n)
            t += pieces[pick(pieces.size())];
        return t;
    };
    const char *sections[] = {"A", "B", "VLAN"};
    const char *keys[] = {"k0", "k1", "k2", "k3"};

    int checked = 0;
    for (int round = 0; round < 3000; ++round) {
        // A file of three sections in one encoding, sometimes with junk bytes or a mark.
        FileEncoding encoding = pick(2) ? FileEncoding::Gbk : FileEncoding::Utf8;
        std::string newline = pick(2) ? "\r\n" : "\n";
        std::string file = (encoding == FileEncoding::Utf8 && pick(3) == 0) ? std::string(kUtf8Bom) : "";
        if (pick(8) == 0)
            file += "\x81\xFF junk" + newline;
        for (const char *section : sections) {
            file += std::string("[") + section + "]" + newline;
            for (const char *key : keys) {
                if (pick(3) == 0)
                    continue;
                std::optional<std::string> value = EncodeText(text(), encoding);
                if (value)
                    file += std::string(key) + "=" + *value + newline;
            }
        }
        if (pick(2))
            file.resize(file.size() - newline.size()); // no final line end

        IniDocument before = IniDocument::Parse(file);
        std::string section = sections[pick(3)];
        std::string key = pick(5) == 0 ? "new" : keys[pick(4)];
        std::string value = text();
        IniDocument doc = before;
        std::optional<IniRefusal> refusal = doc.Set(section, key, value);
        if (refusal) {
            EXPECT_FALSE(EncodeText(value, doc.Encoding())) << value;
            continue;
        }
        IniDocument after = IniDocument::Parse(doc.Serialize());
        std::string trimmed = value;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        while (!trimmed.empty() && trimmed.front() == ' ')
            trimmed.erase(0, 1);
        ASSERT_EQ(after.Find(section, key), trimmed) << "file: " << file << "\nvalue: " << value;
        for (const char *s : sections) {
            for (const char *k : keys) {
                if (s != section || k != key) {
                    ASSERT_EQ(after.Find(s, k), before.Find(s, k))
                        << "file: " << file << "\nvalue: " << value;
                }
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 2000);
}

} // namespace

namespace {

// The list files go by the same rule: a GBK all-devices file and a GBK list whose bytes
// are also valid UTF-8 keep their Chinese names.
TEST(TextEncoding, ListFilesReadAmbiguousGbkAsGbk)
{
    testsupport::SandboxDir dir;
    const std::string gbkName = *Utf8ToGbk("一楼");
    dir.Write("whole_positions.csv", "No.,IP,a,b,c,MAC,Name\r\n1,10.0.0.9,,,,MAC," + gbkName + "\r\n");
    std::vector<PositionEntry> positions;
    ASSERT_TRUE(LoadAllDevicesFile(dir.File("whole_positions.csv"), positions));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].name, "一楼");

    dir.Write("switch.txt", "switch:10.0.0.2\r\n1:" + gbkName + "\r\n");
    std::vector<SwitchPortEntry> ports;
    ASSERT_TRUE(LoadSwitchFile(dir.File("switch.txt"), ports));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].position, "一楼");
}

} // namespace
