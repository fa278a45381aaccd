/*
 * Runs each operation-dialog code except the inspection against one miner at a time for the
 * runner. RunMiner switches on the code and passes the matching device command the miner's
 * address, a command context built from the settings and the run's stop token, and inputs read
 * fresh from IOperationInputs. AfterMiner paces repeating blink passes, and Failed turns a step
 * that threw into a log line. SharedOperationInputs lets a front end replace the inputs under a
 * mutex while the worker reads a copy.
 */
#include "operations/DeviceOperation.h"

#include "core/UiLanguage.h"

void SharedOperationInputs::Set(OperationInputs inputs)
{
    // The lock makes all fields change at once, so Read never mixes a voltage from one edit with
    // temperatures from another.
    MutexLock lock(m_mutex);
    m_inputs = std::move(inputs);
}

OperationInputs SharedOperationInputs::Read() const
{
    MutexLock lock(m_mutex);
    // The copy is made under the lock, so the caller keeps a consistent snapshot after the lock is
    // released.
    return m_inputs;
}

DeviceOperation::DeviceOperation(OperationCode code, const DeviceList &list, const IOperationInputs &inputs,
                                 DeviceOperationSettings settings, ILogSink &log, IPrompt &prompt)
    : m_code(code), m_list(list), m_inputs(inputs), m_settings(std::move(settings)), m_log(log),
      m_prompt(prompt)
{
}

bool DeviceOperation::Handles(OperationCode code)
{
    // Inspection has a table entry but no case in RunMiner, so it is excluded here; a code with no
    // table entry, such as 11, is refused by FindOperation.
    return code != OperationCode::Inspection && FindOperation(code) != nullptr;
}

int DeviceOperation::BlinkPauseMs(int blinkInterval, int aging, int chosenRows)
{
    // With AGING off, or no rows chosen, the full interval is used; the row check also keeps the
    // division below from dividing by zero. Example: interval 100, AGING 1 and 4 rows give 100 / 4
    // + 1 = 26 ms.
    if (aging == 0 || chosenRows <= 0)
        return blinkInterval;
    return blinkInterval / chosenRows + 1;
}

DeviceCommandContext DeviceOperation::Context(std::stop_token stop) const
{
    DeviceCommandContext context{NetContext{m_log, m_prompt, m_settings.servicePort}};
    context.apiPort = m_settings.apiPort;
    context.timeoutMs = m_settings.timeoutMs;
    context.aging = m_settings.aging;
    // The token reaches the device commands, so closing the program ends their waits early.
    context.stop = std::move(stop);
    return context;
}

// The key is rewritten only when the text changed: a run over thousands of miners would
// otherwise rewrite the settings file once per miner for the same value.
void DeviceOperation::RememberSystemCommand(const std::string &command)
{
    if (!m_settings.rememberSystemCommand || (m_systemCommandStored && command == m_storedSystemCommand))
        return;
    m_settings.rememberSystemCommand(command);
    m_storedSystemCommand = command;
    m_systemCommandStored = true;
}

bool DeviceOperation::RunMiner(const MinerTarget &target, const RunControl &control)
{
    // The context is built for each miner from the current settings and this run's token.
    const DeviceCommandContext context = Context(control.stop);
    const std::string &address = target.Address();
    switch (m_code) {
    case OperationCode::Restart:
        return RestartDevice(context, address, RestartKind::Restart);
    case OperationCode::Reboot:
        return RestartDevice(context, address, RestartKind::Reboot);
    case OperationCode::Blink:
        return BlinkDevice(context, address);
    case OperationCode::SetVoltage:
        // Inputs are read again for each miner, so an edit made during the run applies to the next
        // miner.
        return SetDeviceVoltage(context, address, m_inputs.Read().voltage);
    case OperationCode::FirstWorker:
        return ShowFirstWorker(context, address);
    case OperationCode::SafeTemperature: {
        OperationInputs inputs = m_inputs.Read();
        return SetSafeTemperature(context, address, inputs.lowTemp, inputs.highTemp);
    }
    case OperationCode::SystemCommand: {
        std::string command = m_inputs.Read().systemCommand;
        // Stored before the command is sent, and only when it differs from the last stored text.
        RememberSystemCommand(command);
        return RunShellOperation(context, address, m_code, command);
    }
    case OperationCode::DeleteName:
    case OperationCode::Dhcp:
        return RunShellOperation(context, address, m_code);
    case OperationCode::MinerCommand: {
        OperationInputs inputs = m_inputs.Read();
        // The row count of the whole list is passed, not the number of rows chosen for this pass.
        return RunMinerCommand(context, address, inputs.minerCommand, inputs.minerArgument,
                               m_list.RowCount());
    }
    case OperationCode::Restore:
        return RestoreFactorySettings(context, address);
    case OperationCode::GetLog:
        return DownloadDeviceLog(context, address, m_settings.logDirectory);
    case OperationCode::Inspection:
        break;
    }
    // Inspection, and any value outside the enum, reports the miner as failed.
    return false;
}

void DeviceOperation::AfterMiner(const MinerTarget &, int chosenRows, const RunControl &control)
{
    // Only blink pauses, because only blink repeats; the pause ends early when the run is stopped.
    if (m_code == OperationCode::Blink)
        control.Pause(BlinkPauseMs(m_settings.blinkInterval, m_settings.aging, chosenRows));
}

void DeviceOperation::Failed(std::string_view address, const std::exception &error) noexcept
{
    try {
        // An empty address means the whole run stopped, not one miner's turn.
        std::string line = address.empty() ? std::string(Tr("The operation stopped: ", "操作已中止："))
                                           : std::string(address) + ": ";
        m_log.AppendLogLine(line + error.what() + "\r\n", true);
    } catch (const std::exception &) { // no memory for the line either
    }
}
