#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The bulk operations of the operation dialog, by the number the menu hands it.
enum class OperationCode : int32_t {
    Restart = 0,
    Reboot = 1,
    Blink = 2,
    Inspection = 3,
    SetVoltage = 4,
    FirstWorker = 5,
    SafeTemperature = 6,
    SystemCommand = 7,
    MinerCommand = 8,
    Restore = 9,
    GetLog = 10,
    DeleteName = 12,
    Dhcp = 13,
};

// How an operation shows in the "Operation" menu and in the dialog's prompt.
struct OperationInfo {
    OperationCode code;
    int menuCommand;         // command number of its menu entry
    const char *menuEnglish; // menu caption
    const char *menuChinese;
    const char *promptEnglish; // printf format with the device count
    const char *promptChinese;
};

// Every operation the dialog knows, in code order.
std::span<const OperationInfo> Operations();
// nullptr for a number that is no operation (11, negative ones).
const OperationInfo *FindOperation(OperationCode code);
const OperationInfo *FindOperationByMenuCommand(int menuCommand);

// The confirmation prompt with the number of devices, in the current language.
std::string OperationPrompt(OperationCode code, int deviceCount);
