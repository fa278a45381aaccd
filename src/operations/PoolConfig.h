#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SettingsStore.h"
#include "operations/DeviceCommands.h"
#include "operations/OperationRunner.h"

// Writing the four mining pools to miners (service code 7). Each miner gets its own pool
// text: the worker names can carry a suffix made of the miner's IP or MAC address.

constexpr int kPoolSendMs = 2000;
constexpr int kPoolReplyMs = 1000;

// TYPEn of a slot: 0 IP, 1 Mac, anything else none.
enum class WorkerSuffixMode { Ip = 0, Mac = 1, None = 2 };
WorkerSuffixMode SuffixModeOf(int type);

// ".192x168x1x20" for IP (the address's four numbers as unsigned decimals; an address
// that is not dotted IPv4 gives what it has), "." and the MAC cell as shown for Mac,
// nothing for none.
std::string WorkerSuffix(WorkerSuffixMode mode, std::string_view address, std::string_view mac);

// The text as a JSON string body: '"', '\' and control characters escaped, every other
// byte as typed. Without this a password holding a quote would end its string early.
std::string JsonEscapeText(std::string_view text);

// The pool text of one miner: always four pool objects, a disabled slot as an empty one.
// Not cut to any size; see PoolTextRefusal.
std::string BuildPoolText(const std::vector<PoolSlot> &slots, std::string_view address, std::string_view mac);

// The message that refuses a pool text too long for the request (more than 1023 bytes),
// naming the miner; empty when it fits.
std::string PoolTextRefusal(const std::string &poolText, std::string_view address);

// Sends the pools to one miner with the connect time-out of the context (TIMEOUT) and
// writes the lines of the debug pane. True on a "200" reply.
bool SendPools(const DeviceCommandContext &context, const std::vector<PoolSlot> &slots,
               const std::string &address, const std::string &mac);

// The pool worker: one SendPools per chosen miner, with the status lines of the dialog.
class PoolOperation : public IMinerOperation {
public:
    using StatusFn = std::function<void(const std::string &)>;
    PoolOperation(DeviceCommandContext context, std::vector<PoolSlot> slots, StatusFn status);

    void BeforeMiner(const MinerTarget &target) override;
    bool RunMiner(const MinerTarget &target, const RunControl &control) override;

    // "Success number:%d，Failure number:%d\r\n" of a finished run.
    static std::string Summary(int success, int failure);

private:
    DeviceCommandContext m_context;
    std::vector<PoolSlot> m_slots;
    StatusFn m_status;
};
