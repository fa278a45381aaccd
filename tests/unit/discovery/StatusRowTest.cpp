/*
 * Checks the helpers that turn one status record into a device-list row: whether a model filter
 * lets it in, how its model and machine name are shown, and how InsertStatusRow numbers and fills
 * the row. Each case starts from Record and changes one field, so a failure points at that field.
 */
#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "discovery/StatusRow.h"

namespace {

StatusRecord Record(const std::string &model)
{
    StatusRecord record;
    record.address = "127.66.0.9";
    record.model = model;
    record.matched = true;
    return record;
}

TEST(StatusRow, FilterDecidesInsertion)
{
    struct Row {
        const char *model;
        bool matched;
        const char *filter;
        bool inserted;
    };
    // The filter must equal the model ignoring case, or be "all" in any case. A record that is not
    // matched is refused even under ALL, while "UNKOWN" is inserted like any other model.
    static const Row rows[] = {
        {"QR-A1+", true, "QR-A1", false}, // a substring match sets the flag but is not the model
        {"QR-A1+", true, "qr-a1+", true}, {"QR-A1+", true, "all", true},
        {"QR-A1+", false, "ALL", false},  {"UNKOWN", true, "ALL", true},
    };
    for (const Row &row : rows) {
        StatusRecord record = Record(row.model);
        record.matched = row.matched;
        EXPECT_EQ(ShouldInsertRow(record, row.filter), row.inserted) << row.model << " / " << row.filter;
    }
}

TEST(StatusRow, DevTypeSuffixFollowsPowerSupplyOfA3AndE3)
{
    struct Row {
        const char *model;
        const char *power;
        const char *shown;
    };
    // The suffix follows the power-supply text on these A3 and E3 rows: a Morvane supply gives -MV
    // and Telguard gives -TG. An empty supply adds nothing, and text holding both names gives -MV.
    // QR-J3 keeps its bare model.
    static const Row rows[] = {{"QR-A3", "Morvane 3000", "QR-A3-MV"},
                               {"QR-E3Max", "Telguard", "QR-E3Max-TG"},
                               {"QR-J3", "Morvane", "QR-J3"},
                               {"QR-A3", "", "QR-A3"},
                               {"QR-A3", "MorvaneTelguard", "QR-A3-MV"}};
    for (const Row &row : rows) {
        StatusRecord record = Record(row.model);
        record.powerType = row.power;
        EXPECT_EQ(DisplayModel(record), row.shown) << row.model << " / " << row.power;
    }
}

TEST(StatusRow, MachineNameRulesAndSwitchTable)
{
    // Two entries carry the same MAC in different case on different switches, and one entry has an
    // empty MAC.
    std::vector<SwitchPortEntry> ports = {{"10.0.0.2", "1", "R1-S1", "AABBCCDDEEFF"},
                                          {"10.0.0.2", "2", "R1-S2", ""},
                                          {"10.0.0.3", "5", "R2-S5", "aabbccddeeff"}};
    StatusRecord named = Record("QR-A3");
    named.deviceName = "miner-x07x3";
    // Under the ALL filter, "miner-x07x3" has its "x" at index 9 turned into "_" while the one at
    // index 6 stays. A specific model filter shows the stored name unchanged.
    EXPECT_EQ(DisplayMachineName(named, "ALL", ports), "miner-x07_3");
    EXPECT_EQ(DisplayMachineName(named, "QR-A3", ports), "miner-x07x3");
    named.deviceName = "abcx"; // "x" at position 3 stays
    EXPECT_EQ(DisplayMachineName(named, "ALL", ports), "abcx");

    // With no device name, the shown name comes from the switch table by MAC. An empty MAC yields
    // an empty name rather than the entry whose MAC is blank.
    StatusRecord nameless = Record("QR-A3");
    nameless.mac = "aabbccddeeff";
    EXPECT_EQ(DisplayMachineName(nameless, "ALL", ports), "R2-S5"); // the last match wins
    nameless.mac = "";
    EXPECT_EQ(DisplayMachineName(nameless, "ALL", ports), "");
}

TEST(StatusRow, InsertFillsCellsInCompletionOrder)
{
    DeviceList list;
    list.ResetRowNumber();
    StatusRecord record = Record("QR-A3");
    record.mac = "a1b2c3d4e5f6";
    record.chips = "60 60 60 ";
    record.boards = "3(1 2 3)";
    record.flags = 0x40080;
    // Returns the new row index, or -1 for a refused record, which adds no row.
    EXPECT_EQ(InsertStatusRow(list, record, "ALL", {}), 0);
    record.address = "127.66.0.3";
    EXPECT_EQ(InsertStatusRow(list, record, "ALL", {}), 1);
    record.matched = false;
    EXPECT_EQ(InsertStatusRow(list, record, "ALL", {}), -1);
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.GetCell(0, Col::No), "1");
    EXPECT_EQ(list.GetCell(1, Col::No), "2");
    EXPECT_EQ(list.GetCell(1, Col::IPAddr), "127.66.0.3");
    // Cells are normalised on insertion: the MAC is upper-cased, the chip list loses its trailing
    // blank, and flags are written as bare hex (0x40080 becomes "40080"). AgingStat stays empty
    // until an evaluation fills it.
    EXPECT_EQ(list.GetCell(0, Col::MacAddr), "A1B2C3D4E5F6");
    EXPECT_EQ(list.GetCell(0, Col::ChipNum), "60 60 60");
    EXPECT_EQ(list.GetCell(0, Col::BladeNum), "3(1 2 3)");
    EXPECT_EQ(list.GetCell(0, Col::ErrorCode), "40080");
    EXPECT_EQ(list.GetCell(0, Col::AgingStat), "");
}

} // namespace
