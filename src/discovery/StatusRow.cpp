/*
 * Turns a finished status query's record into one row of the device list. ShouldInsertRow applies
 * the model filter, and BuildRowCells copies the record into cells, with DisplayModel and
 * DisplayMachineName deriving the two cells that are not copied as they are. InsertStatusRow does
 * the test and the insertion in one call.
 */
#include "discovery/StatusRow.h"

#include <cctype>
#include <cstdio>

#include "core/TextFormat.h"
#include "discovery/ModelCatalogue.h"

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimBlanks(const std::string &text)
{
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

} // namespace

bool ShouldInsertRow(const StatusRecord &record, std::string_view filter)
{
    return record.matched && (EqualsIgnoringCase(filter, record.model) || IsFilterAll(filter));
}

std::string DisplayModel(const StatusRecord &record)
{
    // These are substring tests, so names such as "A3Max" or "E3Mini" belong to the family too.
    // Morvane is tested first, so "A3Max" with "Morvane 3600" becomes "A3Max-MV".
    bool family = Contains(record.model, "A3") || Contains(record.model, "E3");
    if (family && Contains(record.powerType, "Morvane"))
        return record.model + "-MV";
    if (family && Contains(record.powerType, "Telguard"))
        return record.model + "-TG";
    return record.model;
}

std::string DisplayMachineName(const StatusRecord &record, std::string_view filter,
                               const std::vector<SwitchPortEntry> &switchPorts)
{
    std::string name = record.deviceName;
    // This happens only under "ALL". The last "x" at index 4 or later becomes "_", so "rack1x03"
    // shows as "rack1_03"; an "x" at index 0 to 3 stays.
    if (IsFilterAll(filter)) {
        std::size_t x = name.rfind('x');
        if (x != std::string::npos && x >= 4)
            name[x] = '_';
    }
    if (!name.empty())
        return name;
    // The loop does not stop at a hit, so when several ports learned the same MAC, the last one's
    // position wins. Ports without a learned MAC are skipped, so an empty record MAC cannot match
    // them.
    for (const SwitchPortEntry &entry : switchPorts) {
        if (!entry.learnedMac.empty() && EqualsIgnoringCase(entry.learnedMac, record.mac))
            name = entry.position;
    }
    return name;
}

std::vector<std::string> BuildRowCells(const StatusRecord &record, std::string_view filter,
                                       const std::vector<SwitchPortEntry> &switchPorts)
{
    // Columns not assigned below stay empty strings.
    std::vector<std::string> cells(kColumnCount);
    cells[Col::IPAddr] = record.address;
    cells[Col::MacAddr] = Upper(record.mac);
    cells[Col::BladeNum] = record.boards;
    cells[Col::ChipNum] = TrimBlanks(record.chips);
    cells[Col::DevType] = DisplayModel(record);
    cells[Col::Algorithm] = record.algorithm;
    cells[Col::State] = record.state;
    cells[Col::Hashrate] = record.hashRate;
    cells[Col::Temp] = record.temperatures;
    cells[Col::PLL] = record.pll;
    cells[Col::ErrorRate] = record.errorRate;
    cells[Col::RejectRate] = record.rejectRate;
    cells[Col::Version] = record.version;
    cells[Col::QRInfo] = record.chainSerials;
    cells[Col::Power] = record.powerType;
    cells[Col::RunningTime] = record.runningTime;
    cells[Col::MachineName] = DisplayMachineName(record, filter, switchPorts);
    cells[Col::Voltage] = record.voltage;
    cells[Col::BadChip] = record.badChips;
    char flags[16];
    // The flags are written as lower-case hex without a prefix. BladeNum and Temp together (bits 7
    // and 14) give 0x4080, written "4080", and no bits give "0". The 16 bytes hold all 8 digits of
    // a 32-bit value.
    std::snprintf(flags, sizeof flags, "%x", record.flags);
    cells[Col::ErrorCode] = flags;
    // Every text above but the flags may come from the miner: a line break would forge a
    // list row, an escape sequence would drive the operator's terminal.
    for (std::string &cell : cells)
        cell = WithoutControlCharacters(cell);
    return cells;
}

int InsertStatusRow(DeviceList &list, const StatusRecord &record, std::string_view filter,
                    const std::vector<SwitchPortEntry> &switchPorts)
{
    if (!ShouldInsertRow(record, filter))
        return -1;
    return list.InsertDeviceRow(BuildRowCells(record, filter, switchPorts));
}
