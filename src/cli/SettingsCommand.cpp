/*
 * Prints the effective settings as INI "key=value" lines. The program-wide values come from
 * AppSettings, the window settings from the INI file, and then come indexed rows for network
 * segments, switch ports and positions. RunSettings reads through LoadCliAppSettings, IniFile and
 * ReadWindowSettings, and writes nothing. When the INI file is absent, a warning on stderr notes
 * that the printed values are defaults. The Print helpers all write one line per key to stdout, so
 * the output can be kept as an INI file.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliSettings.h"
#include "cli/Command.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"

namespace {

void PrintValue(const char *key, const std::string &value)
{
    std::printf("%s=%s\n", key, value.c_str());
}

void PrintValue(const char *key, int value)
{
    std::printf("%s=%d\n", key, value);
}

// The zero-based index is appended directly to the key. For example, PrintIndexed("POSITION", 2,
// v) prints "POSITION2=v".
void PrintIndexed(const char *key, size_t index, const std::string &value)
{
    std::printf("%s%zu=%s\n", key, index, value.c_str());
}

void PrintProgramWide(const AppSettings &app)
{
    PrintValue(IniKey::kSwitchFile, app.switchFile);
    PrintValue(IniKey::kAllDevs, app.allDevsFile);
    // The language is written as EN or CN according to IsEnglish(), not from a field of app.
    PrintValue(IniKey::kVer, IsEnglish() ? "EN" : "CN");
    PrintValue(IniKey::kToolType, app.toolType);
}

// In the INI write formats, so a line can be pasted back into config.ini.
void PrintLiveSettings(const LiveSettings &live, int updateTimeout)
{
    PrintValue(IniKey::kShowDebug, live.showDebug);
    PrintValue(IniKey::kTimeout, live.timeout);
    // One line is written per floor. The key comes from GetFloorInfo and the value from
    // FormatFloor.
    for (int i = 0; i < kFloorCount; ++i)
        PrintValue(GetFloorInfo(i).key, FormatFloor(live.floors[static_cast<size_t>(i)]));
    PrintValue(IniKey::kAgingTime, FormatAgingTime(live.agingTime));
    PrintValue(IniKey::kAutoScanInterval, live.autoScanInterval);
    PrintValue(IniKey::kAutoScan, live.autoScan);
    PrintValue(IniKey::kAutoUpdate, live.autoUpdate);
    PrintValue(IniKey::kBlinkInterval, live.blinkInterval);
    PrintValue(IniKey::kHighTemp, live.highTemp);
    PrintValue(IniKey::kInspection, live.inspection);
    PrintValue(IniKey::kMails, live.mails);
    PrintValue(IniKey::kListenPort, live.listenPort);
    PrintValue(IniKey::kAging, live.aging);
    PrintValue(IniKey::kCount, live.segmentCount);
    // The update timeout is not part of LiveSettings. The caller reads it from the INI with
    // ReadUpdateTimeout.
    PrintValue(IniKey::kUpdateTimeout, updateTimeout);
}

void PrintTables(const std::vector<NetworkSegment> &segments, const AppSettings &app)
{
    // Each segment gives three rows with the same index. For example, segment 0 yields the range,
    // remark and check keys, each suffixed 0, with check printed as 1 or 0.
    for (size_t i = 0; i < segments.size(); ++i) {
        PrintIndexed(IniKey::kVlanRange, i, segments[i].range);
        PrintIndexed(IniKey::kVlanRemark, i, segments[i].remark);
        PrintIndexed(IniKey::kVlanCheck, i, segments[i].checked ? "1" : "0");
    }
    for (size_t i = 0; i < app.switchPorts.size(); ++i) {
        const SwitchPortEntry &e = app.switchPorts[i];
        // The three fields are joined with '|', as in "SWITCHENTRY0=address|port|position".
        PrintIndexed("SWITCHENTRY", i, e.switchAddress + "|" + e.port + "|" + e.position);
    }
    for (size_t i = 0; i < app.positions.size(); ++i) {
        const PositionEntry &e = app.positions[i];
        PrintIndexed("POSITION", i, e.ip + "|" + e.mac + "|" + e.name);
    }
}

// Loads the settings as start-up does, but read-only: no seeding, no file created.
int RunSettings(CliOptions &options)
{
    // The command takes no arguments. Anything left after the global options is a usage error.
    if (!options.args.empty()) {
        PrintUsage();
        return 2;
    }
    const AppSettings app = LoadCliAppSettings(options);
    std::error_code ec;
    // Because the error_code overload is used, an error while checking counts as "not found" and
    // also prints the warning rather than throwing.
    if (!std::filesystem::exists(app.iniPath, ec))
        std::fprintf(stderr, "%s not found: the defaults are shown\n", app.iniPath.c_str());

    IniFile ini(app.iniPath);
    LiveSettings live;
    std::vector<NetworkSegment> segments;
    // Fills live and segments from ini. Keys that are absent keep the defaults of the freshly
    // constructed objects.
    ReadWindowSettings(ini, live, segments);
    // A comment line, so the output still reads as an INI file.
    std::printf("; %s\n", app.iniPath.c_str());
    PrintProgramWide(app);
    PrintLiveSettings(live, ReadUpdateTimeout(ini));
    PrintTables(segments, app);
    return 0;
}

const CliCommandRegistrar kRegistrar("settings", "settings", RunSettings);

} // namespace
