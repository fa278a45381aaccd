/*
 * Holds the fixed table of operation-dialog entries. Each entry ties an OperationCode to its menu
 * command number, its menu captions in both languages and its confirmation formats in both
 * languages. Lookups scan the table by code or by menu command and return a pointer into the
 * static table, or nullptr. OperationPrompt fills the format of the current language with the
 * device count.
 */
#include "operations/OperationCode.h"

#include <array>
#include <cstdio>

#include "core/UiLanguage.h"

namespace {

// Captions and prompts are the texts operators know; keep them byte for byte, odd
// spacing included.
constexpr std::array kOperations{
    OperationInfo{OperationCode::Restart, 32774, "Restart", "重启程序",
                  "%d Machine's system will be restarted,are you sure?", "将要对%d个设备重启Miner"},
    OperationInfo{OperationCode::Reboot, 32784, "Reboot", "重启系统",
                  "%d Machine(s) will be rebooted,are you sure?", "将要对%d个设备重启系统"},
    OperationInfo{OperationCode::Blink, 32785, "Blink Device", "闪烁设备",
                  "%d Machine(s) will be blinked,are you sure?", "将要对%d个设备进行闪烁"},
    OperationInfo{OperationCode::Inspection, 32786, "Inspection", "巡检设备",
                  " %d Machine(s) will be checked,are you sure?", "将要对%d个设备进行巡检"},
    OperationInfo{OperationCode::SetVoltage, 32787, "Set Voltage", "设置电压",
                  "%d Machine's voltage will be set up,are you sure?", "将要对%d个设备设置电压"},
    OperationInfo{OperationCode::FirstWorker, 32788, "Get First Worker", "获取首个矿池",
                  "%d Machine's worker of current pool will be shown,are you sure?",
                  "将要对%d个设备获取首个矿工"},
    OperationInfo{OperationCode::SafeTemperature, 32789, "Set Safe Temp(°C)", "设置安全温度",
                  "%d Machine's temperature will be set up,are you sure?", "将要对%d个设备进行温度设置"},
    OperationInfo{OperationCode::SystemCommand, 32791, "Exec System Cmd", "执行系统命令",
                  "This command will be executed  in %d Machine's system ,are you sure?",
                  "将要对%d个设备执行系统命令"},
    OperationInfo{OperationCode::MinerCommand, 32792, "Exec Miner Cmd", "执行miner命令",
                  "This command will be executed on %d Machine(s) ,are you sure?",
                  "将要对%d个设备执行miner命令"},
    OperationInfo{OperationCode::Restore, 32793, "Restore Machine", "恢复出厂设置",
                  "%d Machine(s) will be restored to factory settings,are you sure?",
                  "将要对%d个设备恢复出厂设置"},
    OperationInfo{OperationCode::GetLog, 32794, "Get Log File", "获取日志",
                  "You are to get %d Machine's log file,are you sure?", "将要对%d个设备获取日志"},
    OperationInfo{OperationCode::DeleteName, 32795, "Delete Name", "删除设备标识",
                  "Will delete the name of %d devices", "将要删除%d个设备设备标识"},
    OperationInfo{OperationCode::Dhcp, 32778, "Set DHCP", "设置DHCP", "Will set %d devices to DHCP",
                  "将要对%d个设备设置DHCP"},
};

} // namespace

std::span<const OperationInfo> Operations()
{
    // The span views the static array, so it stays valid for the whole program.
    return kOperations;
}

const OperationInfo *FindOperation(OperationCode code)
{
    // A linear scan over the thirteen entries; the returned pointer refers to static storage.
    for (const OperationInfo &info : kOperations)
        if (info.code == code)
            return &info;
    return nullptr;
}

const OperationInfo *FindOperationByMenuCommand(int menuCommand)
{
    // Menu command numbers do not follow code order, so entries are checked one by one until a
    // match.
    for (const OperationInfo &info : kOperations)
        if (info.menuCommand == menuCommand)
            return &info;
    return nullptr;
}

std::string OperationPrompt(OperationCode code, int deviceCount)
{
    const OperationInfo *info = FindOperation(code);
    // An unknown code yields an empty prompt.
    if (!info)
        return {};
    // A longer text would be cut off by snprintf; the table's prompts with a count stay well below
    // 256 bytes.
    char text[256];
    // Every format in the table takes exactly one %d, filled by deviceCount, and the language is
    // chosen at each call. Example: Blink with 3 in English gives "3 Machine(s) will be
    // blinked,are you sure?".
    std::snprintf(text, sizeof text, IsEnglish() ? info->promptEnglish : info->promptChinese, deviceCount);
    return text;
}
