/*
 * Pushes a firmware package to miners. For each device, a service connection carries the update
 * request and, after the transfer, the miner's verdict, while a second stream connection to the
 * transfer port carries the package in chunks read from mapped views. RunUpdate walks the selected
 * rows, or all rows, until the running flag drops. AutoUpdateAfterScan needs the process-wide run
 * claim and a valid file name, updates only rows older than the package that the previous
 * automatic run did not update, and reboots each success. Both count results in RunCounts and end
 * with a summary line.
 */
#include "update/UpdateTransfer.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/UiLanguage.h"
#include "net/ServiceExchange.h"
#include "net/Stream.h"
#include "operations/DeviceCommands.h"

namespace {

std::atomic<bool> g_updateRunning{false};

// Fills a format's "%s" with the text and its "%d" with the number, in that order; an
// address from a hand-edited list may hold "%" of its own, so no printf sees it.
std::string Line(std::string_view format, std::string_view text, std::initializer_list<long> numbers = {})
{
    std::string out;
    auto number = numbers.begin();
    size_t start = 0;
    while (start < format.size()) {
        size_t at = format.find('%', start);
        if (at == std::string_view::npos || at + 1 >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        out.append(format.substr(start, at - start));
        char spec = format[at + 1];
        if (spec == 's')
            out.append(text);
        else if (spec == 'd')
            out.append(number != numbers.end() ? std::to_string(*number++) : "0");
        else
            out.append(format.substr(at, 2));
        start = at + 2;
    }
    return out;
}

void PutLittle(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

bool SendAll(int socket, const uint8_t *data, size_t length)
{
    // send may take only part of the buffer, so the rest goes in further rounds. An interrupted
    // call is retried, while an error or a zero result ends with false. MSG_NOSIGNAL makes a
    // closed peer give an error instead of SIGPIPE.
    while (length > 0) {
        ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

size_t ViewLength(uint64_t size, uint64_t offset)
{
    const uint64_t rest = size - offset;
    return rest < kTransferView ? size_t(rest) : kTransferView;
}

} // namespace

ServicePacket BuildUpdateRequest(uint64_t size)
{
    std::array<uint8_t, kFirmwareParamSize> p{};
    // The four parameter words are little-endian, unlike the big-endian head.
    PutLittle(p.data(), uint32_t(size >> 32));
    PutLittle(p.data() + 4, uint32_t(size));
    PutLittle(p.data() + 8, uint32_t(kToolVersion[2]) << 16 | kToolVersion[3]);
    PutLittle(p.data() + 12, uint32_t(kToolVersion[0]) << 16 | kToolVersion[1]);
    return BuildFirmwareUpdatePacket(p);
}

StreamFailure StreamPackage(int socket, const UpdatePackage &package, ILogSink &log,
                            const std::function<void(uint64_t, size_t)> &onChunk)
{
    const uint64_t size = package.Size();
    PackageView view;
    if (size == 0 || !view.Map(package.Descriptor(), 0, ViewLength(size, 0)))
        return StreamFailure::Mapping;
    volatile uint8_t first = view.Data()[0]; // a mapping past a truncated file faults here, not mid-send
    (void)first;
    // Pass count, by example: a package of 2.5 chunks takes three passes, sending two full chunks
    // and a half. A package of exactly 2 chunks also takes three passes, and the last one sends
    // nothing and only writes its progress line.
    const uint64_t passes = size / kTransferChunk + 1;
    uint64_t sent = 0;
    for (uint64_t pass = 0; pass < passes; ++pass) {
        const uint64_t remaining = size - sent;
        // A new view is mapped each time the sent count reaches a multiple of kTransferView, so
        // every view starts at such a multiple.
        if (sent > 0 && sent % kTransferView == 0 && remaining > 0) {
            if (!view.Map(package.Descriptor(), sent, ViewLength(size, sent)))
                return StreamFailure::Mapping;
        }
        if (remaining > 0) {
            // Each chunk ends at the next multiple of kTransferChunk or at the file's end. Its
            // position inside the current view is the sent count modulo kTransferView.
            const uint64_t toBoundary = kTransferChunk - sent % kTransferChunk;
            const size_t chunk = size_t(toBoundary < remaining ? toBoundary : remaining);
            if (!SendAll(socket, view.Data() + sent % kTransferView, chunk))
                return StreamFailure::Send;
            if (onChunk)
                onChunk(sent, chunk);
            sent += chunk;
        }
        char progress[32];
        // The percentage is the part still unsent when the pass began, so the first line always
        // reads 100%.
        std::snprintf(progress, sizeof progress, "%.0f%%\r\n", double(remaining) * 100.0 / double(size));
        log.AppendDebugLine(progress, false);
    }
    return StreamFailure::None;
}

// Runs in sequence: the request on the service connection, a short wait for an early refusal, the
// package on the transfer connection, and then the verdict on the service connection. Any failure
// is logged and returns false at once, and the connections go when the function returns.
bool UpdateOneDevice(const UpdateContext &context, const std::string &address, const UpdatePackage &package,
                     int ordinal)
{
    ILogSink &log = context.net.log;
    const ServicePacket request = BuildUpdateRequest(package.Size());
    if (!address.empty())
        log.AppendLogLine(
            Line(Tr("%s(%d) will be updated\r\n", "将会对设备%s(%d)进行升级\r\n"), address, {ordinal}),
            false);

    ServiceConnection service(context.net, address);
    if (!service.Open(ConnectTimeout::FromMilliseconds(context.timeoutMs))) {
        log.AppendDebugLine(Line("连接设备%s失败，请检查\r\n", address), false);
        return false;
    }
    if (!service.Send(request)) {
        log.AppendDebugLine(Line("向设备%s发送请求失败，请检查\r\n", address), false);
        return false;
    }
    ServiceReply reply;
    service.ReceiveReply(kEarlyRefusalWaitMs, reply);
    // Only a complete version-mismatch reply stops here; no reply, or any other reply, lets the
    // transfer go ahead.
    if (reply.Complete() && reply.IsVersionMismatch()) {
        const std::string text = Line(
            Tr("The Farmpilot version is inconsistent with the service version of the device %s . failed\r\n",
               "FarmPilot版本与设备%s要求的版本不一致\r\n"),
            address);
        log.AppendDebugLine(text, false);
        log.AppendLogLine(text, false);
        return false;
    }

    // The transfer connect waits one second plus the sub-second part of TIMEOUT.
    ConnectTimeout transferTimeout = ConnectTimeout::FromMilliseconds(context.timeoutMs);
    // With TIMEOUT at 2500 ms, the transfer connect therefore waits 1.5 s.
    transferTimeout.seconds = 1;
    StreamSocket transfer;
    if (Stream_Connect(context.net, transfer.Out(), address.c_str(), context.transferPort, transferTimeout) <
        0) {
        log.AppendDebugLine(Line("连接设备%s传输端口%d失败，请检查\r\n", address, {context.transferPort}),
                            false);
        return false;
    }
    // A miner that stops reading must not hold the run for ever: each send may wait as
    // long as the verdict would.
    Stream_SetSendTimeout(context.net, transfer.Get(), context.updateTimeoutSeconds * 1000);
    switch (StreamPackage(transfer.Get(), package, log)) {
    case StreamFailure::Mapping:
        log.AppendDebugLine("MapViewOfFile failed when updating!\r\n", false);
        return false;
    case StreamFailure::Send:
        log.AppendDebugLine("file send failed when updating!\r\n", false);
        return false;
    case StreamFailure::None:
        break;
    }
    log.AppendLogLine(Tr("File transfer OK\r\n", "文件传输完成\r\n"), false);

    service.ReceiveReply(context.updateTimeoutSeconds * 1000, reply);
    // The verdict may take up to updateTimeoutSeconds after the last byte. An incomplete verdict
    // counts as failed, and only a complete success reply returns true.
    if (!reply.Complete()) {
        const std::string text =
            Line(Tr("Device %s update failed please check\r\n", "设备%s升级失败，请检查\r\n"), address);
        log.AppendDebugLine(text, false);
        log.AppendLogLine(text, true);
        return false;
    }
    if (reply.IsSuccess()) {
        const std::string text = Line(Tr("Device %s update OK\r\n", "设备%s升级成功\r\n"), address);
        log.AppendDebugLine(text, false);
        log.AppendLogLine(text, false);
        return true;
    }
    const std::string text = Line(Tr("Device %s update failed\r\n", "设备%s升级失败\r\n"), address);
    log.AppendDebugLine(text, false);
    log.AppendLogLine(text, true);
    return false;
}

UpdateRunClaim::UpdateRunClaim()
{
    bool expected = false;
    // Only a constructor that switches the flag from false to true holds the claim. One made
    // meanwhile sees true, holds nothing, and its destructor leaves the flag alone.
    m_held = g_updateRunning.compare_exchange_strong(expected, true);
}

UpdateRunClaim::~UpdateRunClaim()
{
    if (m_held)
        g_updateRunning.store(false);
}

void RunUpdate(const UpdateContext &context, const DeviceList &list, const std::string &packagePath,
               const std::atomic<bool> &running, RunCounts &counts,
               const std::function<void(std::string_view)> &onDevice)
{
    ILogSink &log = context.net.log;
    // Counts are reset before the package is opened, so a package that fails to open still ends
    // with a summary of 0 and 0.
    counts.Reset();
    UpdatePackage package;
    if (OpenUpdatePackage(packagePath, PackageTexts::Dialog, log, context.net.prompt, package)) {
        std::vector<int> rows = list.SelectedRows();
        // With no row selected, every row is updated in row order.
        if (rows.empty())
            for (int row = 0; row < list.RowCount(); ++row)
                rows.push_back(row);
        for (int row : rows) {
            // The flag is checked between devices only, so a device already being updated finishes
            // first.
            if (!running.load())
                break;
            const std::string address = list.GetCell(row, Col::IPAddr);
            // The ordinal is the number of devices already finished plus one: after 2 successes
            // and 1 failure, the next device is number 4.
            const int ordinal = counts.success.load() + counts.failure.load() + 1;
            // Rows with an empty MAC cell are still updated; they only get no onDevice line.
            if (onDevice && !list.GetCell(row, Col::MacAddr).empty())
                onDevice(Line(Tr("%s(%d) will be updated\r\n", "将会对设备%s(%d)进行升级\r\n"), address,
                              {ordinal}));
            if (UpdateOneDevice(context, address, package, ordinal))
                counts.success.fetch_add(1);
            else
                counts.failure.fetch_add(1);
        }
    }
    package.Close();
    log.AppendLogLine(Line(Tr("%d Devices Success and %d Failure!\r\n", "升级成功%d台，升级失败%d台\r\n"), "",
                           {counts.success.load(), counts.failure.load()}),
                      false);
}

void AutoUpdateAfterScan(const AutoUpdateContext &context, const DeviceList &list, AutoUpdateState &state,
                         RunCounts &counts)
{
    ILogSink &log = context.update.net.log;
    counts.Reset();
    int skipped = 0;
    UpdateRunClaim claim;
    std::string hashName;
    UpdatePackage package;
    bool ready = false;
    if (!claim.Held()) {
        log.AppendLogLine(Tr("Another update is running; the automatic update is skipped\r\n",
                             "另一个升级正在进行，本次自动升级跳过\r\n"),
                          true);
    } else if (CheckUpdateFileName(context.packagePath, &hashName) != 0) {
        int failures = 0;
        {
            MutexLock lock(state.mutex);
            failures = ++state.nameCheckFailures;
        }
        // The failure count lives in the shared state and carries across runs. The first three
        // failed checks each show a message box; every later one adds only a log line.
        if (failures <= 3)
            context.update.net.prompt.Show(NameCheckFailedText(), "Info");
        else
            log.AppendLogLine(std::string(NameCheckFailedText()) + "\r\n", false);
    } else {
        ready = OpenUpdatePackage(context.packagePath, PackageTexts::Fixed, log, context.update.net.prompt,
                                  package);
    }
    const int rowCount = list.RowCount();
    if (ready) {
        // Example: the hash name "fw_2.0.15.tar.gz" gives base "fw_2.0.15" and version 20015. A
        // row showing "2.0.9" (20009) is updated, while one showing "2.0.15" is skipped.
        const uint32_t packageVersion = uint32_t(GetVersionNumber(PackageBaseName(hashName)));
        std::vector<std::string> previous;
        {
            MutexLock lock(state.mutex);
            // The previous run's list is copied under the lock and the loop runs without it, so
            // the mutex is not held across network calls.
            previous = state.updated;
        }
        std::vector<std::string> updatedNow;
        DeviceCommandContext reboot{context.update.net, context.apiPort, context.update.timeoutMs,
                                    context.aging};
        for (int row = 0; row < rowCount; ++row) {
            const std::string address = list.GetCell(row, Col::IPAddr);
            const uint32_t deviceVersion = uint32_t(GetVersionNumber(list.GetCell(row, Col::Version)));
            bool done = false;
            // Addresses compare case-insensitively. A row that the previous automatic run updated
            // is skipped with a note, even when its shown version is still older.
            for (const std::string &earlier : previous) {
                if (strcasecmp(earlier.c_str(), address.c_str()) != 0)
                    continue;
                done = true;
                log.AppendLogLine(
                    Line(Tr("%sThe upgrade has been completed. Please check the power supply of "
                            "the device\r\n",
                            "%s已经升级过，请检查该设备电源\r\n"),
                         address),
                    true);
            }
            // Rows already at or above the package version and rows the previous run updated both
            // count as skipped.
            if (done || deviceVersion >= packageVersion) {
                ++skipped;
                continue;
            }
            const int ordinal = counts.success.load() + counts.failure.load() + 1;
            if (UpdateOneDevice(context.update, address, package, ordinal)) {
                counts.success.fetch_add(1);
                updatedNow.push_back(address);
                RestartDevice(reboot, address, RestartKind::Reboot, RestartTexts::Fixed);
            } else {
                counts.failure.fetch_add(1);
            }
        }
        // The remembered list is replaced only when this run updated at least one device, so a run
        // with no success keeps the previous run's addresses in force for the next one.
        if (!updatedNow.empty()) {
            MutexLock lock(state.mutex);
            state.updated = std::move(updatedNow);
        }
    }
    package.Close();
    log.AppendLogLine(Line(Tr("total:%d not upgrade %d upgrade sucess %d,fail %d\r\n",
                              "总数:%d 不需要升级数%d 升级成功%d台 升级失败%d台\r\n"),
                           "", {rowCount, skipped, counts.success.load(), counts.failure.load()}),
                      false);
}
