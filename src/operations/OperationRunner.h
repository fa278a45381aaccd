#pragma once

#include <atomic>
#include <exception>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceList.h"

// The walk over the device list that every per-miner bulk operation shares: the chosen
// rows in list order, one miner after the other, each on its own connections. What is
// done with a miner is the operation's; the runner only chooses, skips and stops.

// One miner as the runner reached it: its row's id and the row's cells read at that
// moment (a scan or a sort may have changed the list since the run began). Whatever an
// operation writes back after its exchange goes to the row by this id.
struct MinerTarget {
    RowId id = kNoRow;
    std::vector<std::string> cells; // the 25 cells
    const std::string &Address() const { return cells[Col::IPAddr]; }
    const std::string &Cell(int column) const { return cells[static_cast<size_t>(column)]; }
};

// What a run is stopped by: the running flag (the STOP button; the current miner
// finishes) and the stop token (closing the program; long waits end early).
struct RunControl {
    const std::atomic<bool> &running;
    std::stop_token stop;
    bool KeepGoing() const { return running.load(std::memory_order_acquire) && !stop.stop_requested(); }
    // Sleeps up to `ms`; false when the run was stopped meanwhile.
    bool Pause(int ms) const;
};

// A per-miner operation. All members are called on the runner's thread, in this order:
// BeginRun, then per pass and chosen row BeforeMiner, RunMiner, AfterMiner, and EndRun
// once at the end (also when the run was stopped).
class IMinerOperation {
public:
    virtual ~IMinerOperation() = default;
    virtual void BeginRun(const RunControl &) {}
    virtual void BeforeMiner(const MinerTarget &) {}
    // True when the miner did what it was asked.
    virtual bool RunMiner(const MinerTarget &target, const RunControl &control) = 0;
    // `chosenRows` is the number of rows chosen for this pass.
    virtual void AfterMiner(const MinerTarget &, int /*chosenRows*/, const RunControl &) {}
    // A repeating operation (blink) walks the rows again until it is stopped.
    virtual bool Repeats() const { return false; }
    virtual void EndRun(const RunControl &) {}
    // A step threw (out of memory, as a rule): `address` is the miner whose turn it cost,
    // empty when it ended the whole run. The runner goes on with the next miner, or
    // returns with what it counted so far.
    virtual void Failed(std::string_view /*address*/, const std::exception & /*error*/) noexcept {}
};

struct OperationRunResult {
    int succeeded = 0; // miners whose RunMiner returned true
    int failed = 0;
    int passes = 0;
    bool stopped = false; // the running flag was cleared or a stop requested before the end
    int Contacted() const { return succeeded + failed; }
};

// Runs `operation` over the selected rows of `list` (every row when none is selected),
// choosing them again at the start of every pass. `running` is tested before every row:
// clearing it (the STOP button) lets the current miner finish and ends the run; a stop
// request (closing the program, a second SIGINT) does the same and also reaches the
// operation's own waits. Rows whose IPAddr cell is empty are skipped.
OperationRunResult RunOperation(const DeviceList &list, IMinerOperation &operation,
                                const std::atomic<bool> &running, std::stop_token stop);

// The rows a run takes: the selected ones in list order, else all of them.
std::vector<RowId> ChooseOperationRows(const DeviceList &list);
