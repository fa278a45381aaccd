#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/StatusRecord.h"

// The command-port replies of a status query, from their text to the record: parsing
// (under a parse permit) and applying in one step. Whatever a miner sends ends here as a
// reply that did not parse; only running out of memory throws (std::bad_alloc). Pure
// functions of their input apart from the permit; callable from any thread.

// A "devs" reply. nullopt when it did not parse; the record then stays as it was, and it
// changes only when the whole reply was applied.
std::optional<DevsOutcome> ApplyDevsReplyText(std::string_view text, std::string_view filter,
                                              StatusRecord &record);

enum class SummaryOutcome {
    NotParsed, // not JSON, or beyond the reply limits
    NoStatus,  // parsed, but without a "STATUS"
    Applied,
};

// A "summary" reply: element 0 of its SUMMARY section. The record changes only when the
// outcome is Applied.
SummaryOutcome ApplySummaryReplyText(std::string_view text, StatusRecord &record);

// The "PowerConsumption" text of a "pgawarnstatus" reply: the last WARN entry's
// "powerconsumption" and a blank, or an empty text when the reply holds none; nullopt
// when the reply does not parse.
std::optional<std::string> PowerConsumptionText(std::string_view text);
