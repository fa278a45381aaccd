#pragma once

#include <functional>
#include <string>

#include "core/ThreadSafety.h"
#include "operations/DeviceCommands.h"
#include "operations/OperationCode.h"
#include "operations/OperationRunner.h"

// What the operator typed into the operation dialog.
struct OperationInputs {
    std::string voltage; // units of 100 mV, sent as typed
    std::string lowTemp; // safe temperature window, read as integers
    std::string highTemp;
    std::string systemCommand; // shell command of code 7
    std::string minerCommand;  // command and argument of code 8
    std::string minerArgument;
};

// Where the worker reads the inputs when it reaches each miner, so a change made during
// a run applies to the following miners. Read() is called on the worker thread and must
// not wait for the GUI thread.
class IOperationInputs {
public:
    virtual ~IOperationInputs() = default;
    virtual OperationInputs Read() const = 0;
};

// Inputs fixed for the whole run (the CLI).
class FixedOperationInputs final : public IOperationInputs {
public:
    explicit FixedOperationInputs(OperationInputs inputs) : m_inputs(std::move(inputs)) {}
    OperationInputs Read() const override { return m_inputs; }

private:
    OperationInputs m_inputs;
};

// Inputs a front end updates while a run goes on; any thread.
class SharedOperationInputs final : public IOperationInputs {
public:
    void Set(OperationInputs inputs);
    OperationInputs Read() const override;

private:
    mutable Mutex m_mutex;
    OperationInputs m_inputs GUARDED_BY(m_mutex);
};

struct DeviceOperationSettings {
    int timeoutMs = 100;      // TIMEOUT
    int apiPort = 4029;       // LISTENPORT, resolved
    int servicePort = 0;      // 0 = 4350
    int aging = 1;            // AGING
    int blinkInterval = 100;  // BLINKINTVL, ms
    std::string logDirectory; // where "<address>_log.txt" goes
    // Stores the system command as EXECSYSCMD before a miner gets it; may be empty.
    std::function<void(const std::string &)> rememberSystemCommand;
};

// The operations of the operation dialog (every code but the inspection) as one
// per-miner operation of the runner.
class DeviceOperation final : public IMinerOperation {
public:
    DeviceOperation(OperationCode code, const DeviceList &list, const IOperationInputs &inputs,
                    DeviceOperationSettings settings, ILogSink &log, IPrompt &prompt);

    bool RunMiner(const MinerTarget &target, const RunControl &control) override;
    void AfterMiner(const MinerTarget &target, int chosenRows, const RunControl &control) override;
    bool Repeats() const override { return m_code == OperationCode::Blink; }
    void Failed(std::string_view address, const std::exception &error) noexcept override;

    // Pause after each blink: BLINKINTVL / M + 1 with AGING on, else BLINKINTVL.
    static int BlinkPauseMs(int blinkInterval, int aging, int chosenRows);
    // Whether the code is one this operation runs.
    static bool Handles(OperationCode code);

private:
    DeviceCommandContext Context(std::stop_token stop) const;
    void RememberSystemCommand(const std::string &command);

    OperationCode m_code;
    const DeviceList &m_list;
    const IOperationInputs &m_inputs;
    DeviceOperationSettings m_settings;
    ILogSink &m_log;
    IPrompt &m_prompt;
    std::string m_storedSystemCommand;
    bool m_systemCommandStored = false;
};
