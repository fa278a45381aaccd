#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceList.h"
#include "core/RunCounts.h"
#include "core/ThreadSafety.h"
#include "net/NetContext.h"
#include "net/ServicePacket.h"
#include "update/PackageCheck.h"

// Sending a firmware package to miners: the update request on the service port, the raw
// package bytes on the miner's transfer port, the verdict on the first connection.
// Miners are updated one after the other. Every function here runs on the calling
// thread (the update worker, the scan thread, the CLI) and reports through the context's
// sinks, which may be called from any thread.

constexpr int kTransferPort = 2425;
constexpr size_t kTransferChunk = 65536;            // chunks never cross a 64 KiB boundary of the file
constexpr size_t kTransferView = 8u << 20;          // views never cross an 8 MiB boundary
constexpr int kEarlyRefusalWaitMs = 1000;           // a "221" must come within this
constexpr uint16_t kToolVersion[4] = {1, 0, 1, 14}; // major, minor, build, revision

struct UpdateContext {
    NetContext net;                // log panes, prompter, service port (0 = 4350)
    int timeoutMs = 100;           // TIMEOUT: connect time-out
    int updateTimeoutSeconds = 30; // UPDATETIMEOUT: the wait for the verdict
    int transferPort = kTransferPort;
};

// The 1044-byte update request announcing `size` bytes.
ServicePacket BuildUpdateRequest(uint64_t size);

enum class StreamFailure { None, Mapping, Send };

// Sends the whole package on a connected socket in chunks through sliding views, with
// the progress lines "%.0f%%\r\n" in the debug log. `onChunk` (may be empty) sees each
// chunk's file offset and length, for tests.
StreamFailure StreamPackage(int socket, const UpdatePackage &package, ILogSink &log,
                            const std::function<void(uint64_t offset, size_t length)> &onChunk = {});

// The per-miner transfer to `address`; `ordinal` is the number the log lines give the
// miner (success + failure + 1). True when the miner reported success.
bool UpdateOneDevice(const UpdateContext &context, const std::string &address, const UpdatePackage &package,
                     int ordinal);

// At most one update run at a time in the whole program: the dialog's worker, the CLI and
// the automatic update after a scan all take this claim first. Any thread.
class UpdateRunClaim {
public:
    UpdateRunClaim();
    ~UpdateRunClaim();
    UpdateRunClaim(const UpdateRunClaim &) = delete;
    UpdateRunClaim &operator=(const UpdateRunClaim &) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held;
};

// The dialog's worker: opens the package, visits the selected rows in list order (all
// rows when none is selected) while `running` holds, and writes the summary line.
// `onDevice` (may be empty) receives the "will be updated" text of each visited row.
// Resets `counts` first; the caller holds an UpdateRunClaim.
void RunUpdate(const UpdateContext &context, const DeviceList &list, const std::string &packagePath,
               const std::atomic<bool> &running, RunCounts &counts,
               const std::function<void(std::string_view)> &onDevice = {});

// What the automatic updates remember between scans. Shared by every scan of the program.
struct AutoUpdateState {
    Mutex mutex;
    std::vector<std::string> updated GUARDED_BY(mutex); // addresses the latest automatic update updated
    int nameCheckFailures GUARDED_BY(mutex) = 0;        // since program start
};

struct AutoUpdateContext {
    UpdateContext update;
    std::string packagePath; // UPDATEFILE as read now
    int apiPort = 4029;      // for the reboot's fallback
    int aging = 1;
};

// After a scan: updates every miner whose Version is older than the package and reboots
// it; skips the miners the previous automatic update updated. Always Chinese texts
// except where the operator chose. Runs on the scan thread.
void AutoUpdateAfterScan(const AutoUpdateContext &context, const DeviceList &list, AutoUpdateState &state,
                         RunCounts &counts);
