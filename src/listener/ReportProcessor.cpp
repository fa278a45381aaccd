/*
 * Turns one queued report datagram into its effects on the report thread. ProcessReport parses the
 * buffer, hands announcements to the naming dialog and passes result reports to ProcessResult,
 * which picks a handler by sub-code. The handlers bump the run's success or failure counts, append
 * log lines, update MachineName cells by row id, or forward a set name to the dialog. The naming
 * link's busy flag is the shared state: an accepted announcement sets it, and only a name-set
 * result clears it.
 */
#include "listener/ReportProcessor.h"

#include <optional>
#include <string>

#include "core/PeerText.h"
#include "core/TextFormat.h"
#include "discovery/ModelCatalogue.h"

namespace {

void ReportUpgrade(const DeviceReport &report, const std::string &key, const ReportContext &context)
{
    // An upgrade of the miner just named is shown by the label the operator saw.
    const NamingTarget::Value target = context.target.Get();
    // Example: with target MAC "aa:bb" and label "Rack 3", a report keyed "aa:bb" logs "Rack 3",
    // and any other key logs the MAC itself. An empty target MAC never matches, not even an empty
    // key.
    const std::string &shown = !target.mac.empty() && key == target.mac ? target.label : key;
    if (report.Succeeded()) {
        context.counts.success.fetch_add(1);
        context.log.AppendLogLine(FormatWithText(ReportText::UpgradeSucceeded, shown), false);
    } else {
        context.counts.failure.fetch_add(1);
        context.log.AppendLogLine(FormatWithText(ReportText::UpgradeFailed, shown), false);
    }
}

void ReportPools(const DeviceReport &report, const ReportContext &context)
{
    if (report.Succeeded()) {
        context.counts.success.fetch_add(1);
        context.log.AppendLogLine(ReportText::PoolsSucceeded, false);
    } else {
        context.counts.failure.fetch_add(1);
        context.log.AppendLogLine(ReportText::PoolsFailed, false);
    }
}

void ReportNameSet(const DeviceReport &report, const std::string &key, const ReportContext &context,
                   std::stop_token stop)
{
    std::string text;
    if (report.Succeeded()) {
        const NamingTarget::Value target = context.target.Get();
        text = FormatWithText(ReportText::NameSetSucceeded, target.label);
        const NamedDevice device{target.label, key, PeerText(report.text)};
        // The dialog's text is the log line without its last two characters, the \r\n that the
        // report texts end with.
        const std::string boxText = text.substr(0, text.size() - 2);
        context.naming.WithDialog([&](INamingDialog &dialog) { dialog.OnNameSet(device, boxText, stop); });
    } else {
        text = FormatWithText(ReportText::NameSetFailed, key);
    }
    // Cleared on success and on failure alike, so the next announcement can reach the dialog
    // again.
    context.naming.ClearBusy();
    context.log.AppendLogLine(text, false);
}

void ReportNameRead(const DeviceReport &report, const std::string &key, const ReportContext &context)
{
    if (!report.Succeeded()) {
        context.log.AppendDebugLine(ReportText::NameReadFailed, false);
        return;
    }
    const std::string name = PeerText(report.text);
    if (name.empty() || key.empty())
        return;
    // By row id: a sort between the read and the write must not name another miner.
    for (const RowCell &cell : context.list.ColumnCells(Col::MacAddr)) {
        // Every row whose MAC matches, ignoring case, gets the name; when no row matches, nothing
        // changes.
        if (EqualsIgnoringCase(cell.text, key))
            context.list.SetCellById(cell.id, Col::MachineName, name);
    }
}

void ProcessResult(const DeviceReport &report, const ReportContext &context, std::stop_token stop)
{
    const std::string key = PeerText(report.mac);
    // Sub-codes outside the enum reach the default and are dropped, just like Ignored.
    switch (static_cast<ReportSubCode>(report.subCode)) {
    case ReportSubCode::FirmwareUpdated:
        ReportUpgrade(report, key, context);
        break;
    case ReportSubCode::PoolsWritten:
        ReportPools(report, context);
        break;
    case ReportSubCode::NameSet:
        ReportNameSet(report, key, context, stop);
        break;
    case ReportSubCode::NameRead:
        ReportNameRead(report, key, context);
        break;
    case ReportSubCode::Ignored:
    default:
        break;
    }
}

} // namespace

void ProcessReport(const uint8_t (&buffer)[kDatagramBufferSize], const ReportContext &context,
                   std::stop_token stop)
{
    const std::optional<ParsedDatagram> parsed = ParseDeviceDatagram(buffer, sizeof buffer);
    if (!parsed)
        return;
    if (parsed->code == static_cast<uint32_t>(DatagramCode::Announcement)) {
        // While the dialog has not yet seen anything after the last announcement, a
        // second one (a miner that announced twice) is dropped.
        if (context.naming.IsBusy())
            return;
        // Busy is set only when WithDialog returns true, so an announcement that no dialog took
        // does not block the next one.
        if (context.naming.WithDialog([&](INamingDialog &dialog) { dialog.OnAnnouncement(buffer, stop); }))
            context.naming.SetBusy();
        return;
    }
    // A parsed datagram of any other code that carries no result report is dropped.
    if (parsed->report)
        ProcessResult(*parsed->report, context, stop);
}
