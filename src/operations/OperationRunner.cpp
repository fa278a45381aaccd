#include "operations/OperationRunner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace {

// A pass that contacted no miner (rows all emptied by a scan, or no address in any of
// them) must not turn a repeating run into a busy loop.
constexpr int kIdlePassPauseMs = 200;
// How often a pause looks at the running flag, which STOP clears without notifying.
constexpr int kPauseSliceMs = 10;

} // namespace

std::vector<RowId> ChooseOperationRows(const DeviceList &list)
{
    std::vector<RowId> rows = list.SelectedRowIds();
    return rows.empty() ? list.RowIds() : rows;
}

bool RunControl::Pause(int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (KeepGoing()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kPauseSliceMs)));
    }
    return false;
}

OperationRunResult RunOperation(const DeviceList &list, IMinerOperation &operation,
                                const std::atomic<bool> &running, std::stop_token stop)
{
    OperationRunResult result;
    const RunControl control{running, std::move(stop)};
    try {
        operation.BeginRun(control);
        do {
            std::vector<RowId> rows = ChooseOperationRows(list);
            const int chosen = static_cast<int>(rows.size());
            int contacted = 0;
            ++result.passes;
            for (RowId row : rows) {
                if (!control.KeepGoing())
                    break;
                // A miner whose turn throws counts as failed; the run goes on.
                try {
                    // A row that a refill removed since the pass began is gone, not another
                    // miner; one that a sort moved is still the same miner.
                    MinerTarget target{row, list.GetRowById(row)};
                    if (target.cells.size() != static_cast<size_t>(kColumnCount) || target.Address().empty())
                        continue;
                    ++contacted;
                    operation.BeforeMiner(target);
                    if (operation.RunMiner(target, control))
                        ++result.succeeded;
                    else
                        ++result.failed;
                    operation.AfterMiner(target, chosen, control);
                } catch (const std::exception &error) {
                    ++result.failed;
                    operation.Failed(list.GetCellById(row, Col::IPAddr), error);
                }
            }
            if (operation.Repeats() && contacted == 0)
                control.Pause(kIdlePassPauseMs);
        } while (operation.Repeats() && control.KeepGoing());
    } catch (const std::exception &error) {
        operation.Failed({}, error);
        result.stopped = true;
    }
    if (!result.stopped)
        result.stopped = !control.KeepGoing();
    operation.EndRun(control);
    return result;
}
