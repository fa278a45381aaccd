/*
 * Tests SegmentList, the list of scan ranges with remarks and check flags. Each change is written
 * through a KeyWriter as one batch of keys: COUNT, plus VLANRANGEn, VLANREMARKn and VLANCHECKn for
 * each row. VlanSection stands in for the settings file and counts the batches. The last test runs
 * the same calls against a real IniFile in a sandbox directory.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/SegmentList.h"
#include "support/TestSupport.h"

namespace {

// The keys of section VLAN as the settings file would hold them.
struct VlanSection {
    std::map<std::string, std::string> keys;
    int rewrites = 0;
    // Each call of the returned writer is one rewrite; its keys overwrite earlier values, and keys
    // it leaves out stay as they were.
    SegmentList::KeyWriter Writer()
    {
        return [this](const std::vector<SegmentList::KeyValue> &batch) {
            ++rewrites;
            for (const auto &[key, value] : batch)
                keys[key] = value;
        };
    }
};

std::vector<NetworkSegment> ThreeSegments()
{
    return {{"10.0.0.1-254", "A", false}, {"10.0.1.1-254", "B", true}, {"10.0.2.1-254", "C", false}};
}

TEST(SegmentList, ProposesTheLocalSlash24AndTheNextVlanNumber)
{
    std::optional<NetworkSegment> proposed = SegmentList::ProposeSegment("192.168.7.40", 2);
    ASSERT_TRUE(proposed);
    // The proposal keeps the first three parts of the local address and spans 1 to 255. Its remark
    // is numbered one above the count passed in, so 2 gives VLAN3.
    EXPECT_EQ(proposed->range, "192.168.7.1-255");
    EXPECT_EQ(proposed->remark, "VLAN3");
    // Neither an empty address nor "10.1" yields a proposal.
    EXPECT_FALSE(SegmentList::ProposeSegment("", 0));
    EXPECT_FALSE(SegmentList::ProposeSegment("10.1", 0));
}

TEST(SegmentList, DialogDefaultsFollowTheLanguage)
{
    SetUiLanguage(Language::English);
    EXPECT_EQ(SegmentList::DialogDefaults().remark, "VLAN0");
    SetUiLanguage(Language::Chinese);
    // Only the remark is checked to change with the language.
    EXPECT_EQ(SegmentList::DialogDefaults().remark, "网段0");
    EXPECT_EQ(SegmentList::DialogDefaults().range, "192.168.0.1-254");
}

TEST(SegmentList, AddAppendsACheckedRowAndStoresItWithTheNewCount)
{
    VlanSection ini;
    SegmentList list(ini.Writer());
    list.Load(ThreeSegments());
    list.Add("10.0.3.1-255", "VLAN4");
    EXPECT_EQ(list.Count(), 4);
    EXPECT_TRUE(list.Snapshot()[3].checked);
    // Add writes the new count and the row at index 3, stored as checked.
    EXPECT_EQ(ini.keys["COUNT"], "4");
    EXPECT_EQ(ini.keys["VLANRANGE3"], "10.0.3.1-255");
    EXPECT_EQ(ini.keys["VLANREMARK3"], "VLAN4");
    EXPECT_EQ(ini.keys["VLANCHECK3"], "1");
}

TEST(SegmentList, EditOfAnUncheckedRowStoresCheckOneButKeepsTheRowUnchecked)
{
    VlanSection ini;
    SegmentList list(ini.Writer());
    list.Load(ThreeSegments());
    ASSERT_TRUE(list.Edit(0, "10.9.0.1-10", "edited"));
    EXPECT_FALSE(list.Snapshot()[0].checked);
    EXPECT_EQ(list.Snapshot()[0].range, "10.9.0.1-10");
    EXPECT_EQ(ini.keys["VLANRANGE0"], "10.9.0.1-10");
    EXPECT_EQ(ini.keys["VLANREMARK0"], "edited");
    // The stored check flag is "1" after an edit, even though the row in memory stays unchecked.
    EXPECT_EQ(ini.keys["VLANCHECK0"], "1");
    // Indexes outside 0 to Count()-1 are refused.
    EXPECT_FALSE(list.Edit(3, "x", "y"));
    EXPECT_FALSE(list.Edit(-1, "x", "y"));
}

TEST(SegmentList, DeleteRemovesCheckedRowsAndRenumbersTheRest)
{
    VlanSection ini;
    ini.keys["VLANRANGE2"] = "10.0.2.1-254"; // stays in the file, beyond COUNT
    SegmentList list(ini.Writer());
    list.Load(ThreeSegments());
    // Only row 1 (B) is checked, so C moves to index 1 and is written there with its own flag.
    EXPECT_EQ(list.DeleteChecked(), 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(ini.rewrites, 1) << "the whole list is one rewrite of the file";
    EXPECT_EQ(ini.keys["COUNT"], "2");
    EXPECT_EQ(ini.keys["VLANRANGE0"], "10.0.0.1-254");
    EXPECT_EQ(ini.keys["VLANRANGE1"], "10.0.2.1-254");
    EXPECT_EQ(ini.keys["VLANREMARK1"], "C");
    EXPECT_EQ(ini.keys["VLANCHECK1"], "0");
    EXPECT_EQ(ini.keys["VLANRANGE2"], "10.0.2.1-254");

    // Adjacent checked rows all go (no row is skipped after a deletion).
    list.Load({{"a", "", true}, {"b", "", true}, {"c", "", false}, {"d", "", true}});
    EXPECT_EQ(list.DeleteChecked(), 3);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Snapshot()[0].range, "c");
}

TEST(SegmentList, ClickAndSelectAllStoreOnlyTheFlags)
{
    VlanSection ini;
    SegmentList list(ini.Writer());
    list.Load(ThreeSegments());
    ASSERT_TRUE(list.Click(0));
    EXPECT_TRUE(list.Snapshot()[0].checked);
    // A click writes a batch holding just the one flag, with no range, remark or count.
    EXPECT_EQ(ini.keys.size(), 1u);
    EXPECT_EQ(ini.keys["VLANCHECK0"], "1");
    // An index past the end changes nothing and returns false.
    EXPECT_FALSE(list.Click(7));

    list.SelectAll(false);
    // SelectAll writes all the flags in a single batch, the second rewrite after the click.
    EXPECT_EQ(ini.rewrites, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(list.Snapshot()[i].checked);
        EXPECT_EQ(ini.keys["VLANCHECK" + std::to_string(i)], "0");
    }
    // Neither call writes COUNT.
    EXPECT_EQ(ini.keys.count("COUNT"), 0u);
}

} // namespace

namespace {

TEST(SegmentList, SettingsFileRoundTrip)
{
    testsupport::SandboxDir sandbox;
    IniFile ini(sandbox.File("config.ini"));
    SegmentList list(SegmentList::SettingsFileWriter(ini));
    list.Load(ReadNetworkSegments(ini));
    // A file without the section loads as an empty list.
    EXPECT_EQ(list.Count(), 0); // first start without a VLAN section
    list.Add("127.66.0.1-255", "VLAN1");
    list.Add("127.66.1.1-255", "VLAN2");
    // Both added rows are checked; Click toggles row 0 off, so DeleteChecked removes only VLAN2.
    list.Click(0);
    EXPECT_EQ(list.DeleteChecked(), 1);
    std::vector<NetworkSegment> loaded = ReadNetworkSegments(ini);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].range, "127.66.0.1-255");
    EXPECT_EQ(loaded[0].remark, "VLAN1");
    // The surviving row reads back from the file as unchecked.
    EXPECT_FALSE(loaded[0].checked);
}

} // namespace
