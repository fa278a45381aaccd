// The command-port replies of a status query, from their text to the list row: a "devs"
// reply, a "summary" reply and a "pgawarnstatus" reply, parted by NUL bytes (a reply
// ends at its first NUL, so no reply holds one). Nothing a miner sends may throw, and no
// cell may carry a control character.
#include <optional>
#include <string>
#include <vector>

#include "core/DeviceList.h"
#include "discovery/StatusReplies.h"
#include "discovery/StatusRow.h"
#include "support/FuzzSupport.h"

namespace {

void CheckCells(const StatusRecord &record, std::string_view filter)
{
    const std::vector<SwitchPortEntry> ports{{"127.0.0.2", "5", "A-01", "AABBCCDDEEFF"}};
    for (const std::string &cell : BuildRowCells(record, filter, ports))
        fuzz::Require(!fuzz::HasControlCharacters(cell));
}

void Query(std::string_view devs, std::string_view summary, std::string_view filter)
{
    StatusRecord record;
    record.address = "127.0.0.1";
    const std::vector<std::string> before = BuildRowCells(record, filter, {});
    const std::optional<DevsOutcome> outcome = ApplyDevsReplyText(devs, filter, record);
    if (!outcome)
        fuzz::Require(BuildRowCells(record, filter, {}) == before);
    const std::vector<std::string> afterDevs = BuildRowCells(record, filter, {});
    if (ApplySummaryReplyText(summary, record) != SummaryOutcome::Applied)
        fuzz::Require(BuildRowCells(record, filter, {}) == afterDevs);
    CheckCells(record, filter);
    DeviceList list;
    const int row = InsertStatusRow(list, record, filter, {});
    fuzz::Require(row == -1 || row == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest = fuzz::AsText(data, size);
    const std::string_view devs = fuzz::TakeUntil(rest, '\0');
    const std::string_view summary = fuzz::TakeUntil(rest, '\0');
    const std::string_view warn = fuzz::TakeUntil(rest, '\0');

    Query(devs, summary, "ALL");
    // The filter path: the model the devs reply named, as an operator would pick it.
    StatusRecord probe;
    if (ApplyDevsReplyText(devs, "ALL", probe))
        Query(devs, summary, probe.model);

    const std::string power = PowerConsumptionText(warn).value_or("");
    fuzz::Require(power.empty() || (power.back() == ' ' && !fuzz::HasControlCharacters(power)));
    return 0;
}
