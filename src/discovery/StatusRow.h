#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "discovery/StatusRecord.h"

// True when a finished query adds a row: the model passed the filter, and the filter is
// "ALL" or names exactly this model (ignoring case).
bool ShouldInsertRow(const StatusRecord &record, std::string_view filter);

// "DevType": the model with the power-supply suffix of the A3 and E3 families.
std::string DisplayModel(const StatusRecord &record);

// "MachineName": the name as received (with the last "x" from position 4 shown as "_"
// under the "ALL" filter), or, for a nameless miner, the position of its switch port.
std::string DisplayMachineName(const StatusRecord &record, std::string_view filter,
                               const std::vector<SwitchPortEntry> &switchPorts);

// Every cell of the row except "No." and the four that the evaluation and the power
// pass fill, indexed by column.
std::vector<std::string> BuildRowCells(const StatusRecord &record, std::string_view filter,
                                       const std::vector<SwitchPortEntry> &switchPorts);

// Inserts the row with its cells in one step; returns the row index or -1 when the record
// does not pass the filter.
int InsertStatusRow(DeviceList &list, const StatusRecord &record, std::string_view filter,
                    const std::vector<SwitchPortEntry> &switchPorts);
