#include "discovery/StatusReplies.h"

#include <exception>
#include <new>

#include <json/json.h>

#include "net/ApiJson.h"

namespace {

// Parses a reply and hands the tree to `use`, holding a parse permit for as long as the
// tree lives. False when the reply did not parse, including a throw from the library or
// from `use`: whatever a miner sends ends here as a reply that did not parse. Running out
// of memory is no fault of the reply; it passes on to the query's own catch, which names
// the miner in the log.
template <typename Use> bool WithParsedReply(std::string_view text, Use use)
{
    try {
        ApiParsePermit permit;
        Json::Value root;
        if (!ParseApiReply(text, root))
            return false;
        use(static_cast<const Json::Value &>(root));
        return true;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

std::optional<DevsOutcome> ApplyDevsReplyText(std::string_view text, std::string_view filter,
                                              StatusRecord &record)
{
    StatusRecord updated = record;
    DevsOutcome outcome = DevsOutcome::NoStatus;
    bool parsed = WithParsedReply(
        text, [&](const Json::Value &root) { outcome = ApplyDevsReply(root, filter, updated); });
    if (!parsed)
        return std::nullopt;
    record = std::move(updated);
    return outcome;
}

SummaryOutcome ApplySummaryReplyText(std::string_view text, StatusRecord &record)
{
    SummaryOutcome result = SummaryOutcome::NoStatus;
    StatusRecord updated = record;
    bool parsed = WithParsedReply(text, [&](const Json::Value &root) {
        if (!HasStatusEnvelope(root))
            return;
        result = SummaryOutcome::Applied;
        const Json::Value &summaryList = JsonMember(root, "SUMMARY");
        if (summaryList.isArray() && !summaryList.empty())
            ApplySummaryEntry(JsonElement(summaryList, 0), updated);
    });
    if (!parsed)
        return SummaryOutcome::NotParsed;
    if (result == SummaryOutcome::Applied)
        record = std::move(updated);
    return result;
}

std::optional<std::string> PowerConsumptionText(std::string_view text)
{
    std::string power;
    bool parsed = WithParsedReply(text, [&](const Json::Value &root) {
        const Json::Value &warn = JsonMember(root, "WARN");
        if (!warn.isArray() || warn.empty())
            return;
        if (std::optional<long long> watts =
                JsonInt64(JsonMember(JsonElement(warn, warn.size() - 1), "powerconsumption")))
            power = std::to_string(*watts) + " ";
    });
    if (!parsed)
        return std::nullopt;
    return power;
}
