/*
 * Maps config.ini to and from the program's settings structures. It finds the file, loads the
 * start-up and window values, and seeds the daily serial counter and two lowest values. It also
 * writes settings back, either one key at a time or as batches through IniFile::WriteStrings.
 * Readers take one IniDocument snapshot with Read and query that, so values read together come
 * from the same file contents. Batch writers collect IniEntry lists so that related keys change in
 * a single rewrite.
 */
#include "core/SettingsStore.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>

#include <unistd.h>

#include "core/PositionFiles.h"

namespace {

using namespace IniKey;

std::string Indexed(const char *key, int index)
{
    // Appends the decimal index to the key text, e.g. Indexed("URL", 2) gives "URL2".
    return key + std::to_string(index);
}

std::string FormatFixed(double value, int precision)
{
    // Fixed notation of a float near its maximum (about 3.4e38) needs 39 integer digits plus the
    // decimals, so the buffer is generous; a failed conversion gives "0".
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string ProgramDirectory()
{
    char buffer[4096];
    // readlink does not terminate its result, so the returned length is used. A failed read gives
    // an empty directory, which ResolveIniPath treats as unusable.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

// A port below 1 (also empty or not a number) means the miners' standard port; so does a
// number no TCP port can have.
int ListenPortFromText(std::string_view text)
{
    // e.g. "8080" gives 8080, while "70000", "0" and "-5" give kDefaultListenPort.
    int port = ParseAtoi(text);
    return (port < 1 || port > 65535) ? kDefaultListenPort : port;
}

// A hand-edited figure beyond float's range ("1e39") becomes the largest float of its
// sign: converting it as it is would be undefined.
float ToFloatSetting(double value)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest)
        return std::numeric_limits<float>::max();
    if (value < -kLargest)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

void ReadFloors(const IniDocument &doc, LiveSettings &live)
{
    for (int i = 0; i < kFloorCount; ++i) {
        const FloorInfo &info = GetFloorInfo(i);
        // A missing key falls back to the floor's table default, the same value a fresh
        // LiveSettings starts with.
        live.floors[static_cast<size_t>(i)] =
            ToFloatSetting(doc.GetAtof(kCommon, info.key, info.defaultText));
    }
}

IniEntry Common(const char *key, std::string value)
{
    return IniEntry{kCommon, key, std::move(value)};
}

} // namespace

// ---- Location ----

std::string ResolveIniPath(const std::string &configOption)
{
    // Order of precedence: the command-line option, then a non-empty FARMPILOT_CONFIG, then
    // config.ini beside the program, then the per-user config folder.
    if (!configOption.empty())
        return configOption;
    if (const char *env = std::getenv("FARMPILOT_CONFIG"); env && *env)
        return env;
    std::string dir = ProgramDirectory();
    // The program folder is used only when it is known, writable (access with W_OK) and not one of
    // the system folders.
    const bool usable = !dir.empty() && ::access(dir.c_str(), W_OK) == 0 && !IsSystemProgramDirectory(dir);
    std::string path =
        ChooseIniPath(usable ? dir : std::string(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!usable) {
        // Writing creates the file, not its folder.
        std::error_code ignored;
        // Errors are ignored here, so a folder that cannot be created does not stop the path from
        // being returned.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    return path;
}

std::string ChooseIniPath(const std::string &writableProgramDir, const char *xdgConfigHome, const char *home)
{
    if (!writableProgramDir.empty())
        return (std::filesystem::path(writableProgramDir) / "config.ini").string();
    // With neither variable usable, the bare "config.ini" is returned, which is resolved against
    // the current working directory.
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        base = xdgConfigHome;
    else if (home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return "config.ini";
    // e.g. HOME=/home/op with no XDG_CONFIG_HOME gives /home/op/.config/farmpilot/config.ini.
    return (base / "farmpilot" / "config.ini").string();
}

bool IsSystemProgramDirectory(const std::string &dir)
{
    // An installed program stays out of its system folder even when the operator is
    // root and could write there.
    for (const char *system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games"}) {
        std::error_code error;
        // equivalent compares the files themselves, so a path that is a symbolic link to /usr/bin
        // also matches. A path that does not exist sets the error and counts as no match.
        if (std::filesystem::equivalent(dir, system, error))
            return true;
    }
    return false;
}

std::string ResolveSettingsFilePath(const std::string &iniPath, const std::string &stored)
{
    std::filesystem::path path(stored);
    // A relative path is taken from the folder of config.ini, e.g. "switch.txt" with
    // /etc/fp/config.ini gives /etc/fp/switch.txt.
    if (stored.empty() || path.is_absolute())
        return stored;
    return (std::filesystem::path(iniPath).parent_path() / path).string();
}

// ---- Start-up ----

Language LanguageFromVer(std::string_view ver)
{
    // Only a VER that reads exactly "EN" after CutToBuffer selects English; anything else, a
    // missing key included, selects Chinese.
    return CutToBuffer(ver, kVerBuffer) == "EN" ? Language::English : Language::Chinese;
}

void LoadAppSettings(AppSettings &app, const std::string &configOption)
{
    // The path comes first because every later value is read from that file.
    app.iniPath = ResolveIniPath(configOption);
    IniDocument doc = IniFile(app.iniPath).Read();
    app.switchFile = doc.GetString(kCommon, kSwitchFile, kDefaultSwitchFile, kPathBuffer);
    app.allDevsFile = doc.GetString(kCommon, kAllDevs, kDefaultAllDevsFile, kPathBuffer);
    // The UI language is set here, while the start-up values are read.
    SetUiLanguage(LanguageFromVer(doc.GetString(kCommon, kVer, "", kVerBuffer)));
    app.toolType = doc.GetInt(kCommon, kToolType, kFullToolType);
    // Both results are ignored: a file that cannot be read leaves its table as it was.
    LoadSwitchFile(ResolveSettingsFilePath(app.iniPath, app.switchFile), app.switchPorts);
    LoadAllDevicesFile(ResolveSettingsFilePath(app.iniPath, app.allDevsFile), app.positions);
}

std::vector<NetworkSegment> ReadNetworkSegments(const IniDocument &doc)
{
    int count = doc.GetInt(kVlan, kCount, 0);
    // COUNT is clamped to 0..kMaxNetworkSegments, so a hand-edited negative or huge count cannot
    // drive the reserve or the loop; e.g. -3 gives 0.
    count = count < 0 ? 0 : count > kMaxNetworkSegments ? kMaxNetworkSegments : count;
    std::vector<NetworkSegment> segments;
    segments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        NetworkSegment segment;
        segment.range = doc.GetString(kVlan, Indexed(kVlanRange, i), kDefaultSegmentRange, kTextBuffer);
        segment.remark = doc.GetString(kVlan, Indexed(kVlanRemark, i), kDefaultSegmentRemark, kTextBuffer);
        // Any nonzero CHECK value counts as checked.
        segment.checked = doc.GetInt(kVlan, Indexed(kVlanCheck, i), 0) != 0;
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<NetworkSegment> ReadNetworkSegments(const IniFile &ini)
{
    return ReadNetworkSegments(ini.Read());
}

// One snapshot of the file serves the whole load, so the values belong together even
// when another process rewrites the file meanwhile.
void ReadWindowSettings(const IniFile &ini, LiveSettings &live, std::vector<NetworkSegment> &segments)
{
    IniDocument doc = ini.Read();
    segments = ReadNetworkSegments(doc);
    // segmentCount follows the clamped number of segments actually read, not the raw COUNT.
    live.segmentCount = static_cast<int>(segments.size());
    live.showDebug = doc.GetInt(kCommon, kShowDebug, 0);
    live.timeout = doc.GetInt(kCommon, kTimeout, 100);
    ReadFloors(doc, live);
    live.agingTime = ToFloatSetting(doc.GetAtof(kCommon, kAgingTime, "4"));
    live.autoScanInterval = doc.GetAtoi(kCommon, kAutoScanInterval, "10");
    live.autoScan = doc.GetAtoi(kCommon, kAutoScan, "0");
    live.autoUpdate = doc.GetInt(kCommon, kAutoUpdate, 0);
    live.blinkInterval = doc.GetAtoi(kCommon, kBlinkInterval, "100");
    live.highTemp = doc.GetAtoi(kCommon, kHighTemp, "80");
    live.inspection = doc.GetAtoi(kCommon, kInspection, "10");
    live.mails = doc.GetString(kCommon, kMails, kDefaultMails, kTextBuffer);
    // The port is read as text and range-checked, so an out-of-range value falls back to the
    // standard port.
    live.listenPort = ListenPortFromText(doc.GetString(kCommon, kListenPort, "", kIniNumberBuffer));
    live.aging = doc.GetInt(kCommon, kAging, 1);
}

int LoadWindowSettings(const IniFile &ini, LiveSettings &live, std::vector<NetworkSegment> &segments,
                       std::chrono::year_month_day today)
{
    // Stale temporaries are removed before anything is read. The two seeding steps each take their
    // own fresh snapshot.
    ini.RemoveStaleTemporaries();
    ReadWindowSettings(ini, live, segments);
    int counter = SeedSerialCounter(ini, today);
    SeedLowestValues(ini);
    return counter;
}

std::chrono::year_month_day LocalToday()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a struct owned by the caller rather than shared static storage; tm_year
    // counts from 1900 and tm_mon from 0.
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

std::string FormatCountDate(std::chrono::year_month_day date)
{
    char buffer[32];
    // Year, month and day are zero-padded to 4, 2 and 2 digits and joined by hyphens. This text is
    // what gets compared with the stored count date.
    std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

int SeedSerialCounter(const IniFile &ini, std::chrono::year_month_day today)
{
    IniDocument doc = ini.Read();
    std::string serial = doc.GetString(kSn, kSerialNumber, "DEFAULT", kDateBuffer);
    // A missing serial starts the counter at 0.
    int counter = serial != "DEFAULT" ? ParseAtoi(serial) : 0;
    std::string stored = doc.GetString(kDate, kCountDate, "DEFAULT", kDateBuffer);
    std::string todayText = FormatCountDate(today);
    // A missing date stores today and keeps the counter. A different stored date resets the
    // counter to 0. The same date keeps the stored count. A value that is literally "DEFAULT"
    // counts as missing.
    if (stored == "DEFAULT") {
        ini.WriteString(kDate, kCountDate, todayText);
    } else if (stored != todayText) {
        counter = 0;
        // One rewrite for both, so the counter is never reset without its date.
        ini.WriteStrings(std::vector<IniEntry>{{kSn, kSerialNumber, "0"}, {kDate, kCountDate, todayText}});
    }
    return counter;
}

void SeedLowestValues(const IniFile &ini)
{
    IniDocument doc = ini.Read();
    std::vector<IniEntry> missing;
    // Only missing keys are written, all in one rewrite. Existing values stay, even empty ones,
    // because they do not read as "DEFAULT".
    if (doc.GetString(kG1Max, kLowest, "DEFAULT", kDateBuffer) == "DEFAULT")
        missing.push_back({kG1Max, kLowest, kDefaultG1MaxLowest});
    if (doc.GetString(kF1Max, kLowest, "DEFAULT", kDateBuffer) == "DEFAULT")
        missing.push_back({kF1Max, kLowest, kDefaultF1MaxLowest});
    if (!missing.empty())
        ini.WriteStrings(missing);
}

// ---- Settings apply ----

std::string FormatFloor(float value)
{
    // Six decimals, e.g. 4000.0f is written as "4000.000000".
    return FormatFixed(static_cast<double>(value), 6);
}

std::string FormatAgingTime(float value)
{
    // One decimal, e.g. 4.0f is written as "4.0".
    return FormatFixed(static_cast<double>(value), 1);
}

std::vector<IniEntry> GlobalSettingsEntries(const LiveSettings &live)
{
    // All COMMON values go into one list for a single rewrite. aging and segmentCount are not part
    // of it; the segments have their own VLAN writers.
    std::vector<IniEntry> entries;
    entries.push_back(Common(kShowDebug, std::to_string(live.showDebug)));
    for (int i = 0; i < kFloorCount; ++i)
        entries.push_back(Common(GetFloorInfo(i).key, FormatFloor(live.floors[static_cast<size_t>(i)])));
    entries.push_back(Common(kAgingTime, FormatAgingTime(live.agingTime)));
    entries.push_back(Common(kAutoScanInterval, std::to_string(live.autoScanInterval)));
    entries.push_back(Common(kAutoScan, std::to_string(live.autoScan)));
    entries.push_back(Common(kAutoUpdate, std::to_string(live.autoUpdate)));
    entries.push_back(Common(kTimeout, std::to_string(live.timeout)));
    entries.push_back(Common(kBlinkInterval, std::to_string(live.blinkInterval)));
    entries.push_back(Common(kHighTemp, std::to_string(live.highTemp)));
    entries.push_back(Common(kInspection, std::to_string(live.inspection)));
    entries.push_back(Common(kMails, live.mails));
    entries.push_back(Common(kListenPort, std::to_string(live.listenPort)));
    return entries;
}

bool WriteGlobalSettings(const IniFile &ini, const LiveSettings &live)
{
    std::vector<IniEntry> entries;
    // Building the list allocates. An exception is reported through the IniFile as an
    // out-of-memory error, and nothing is written.
    try {
        entries = GlobalSettingsEntries(live);
    } catch (const std::exception &) {
        ini.ReportFailure(std::make_error_code(std::errc::not_enough_memory));
        return false;
    }
    return ini.WriteStrings(entries).Ok();
}

// ---- Single keys ----

bool WriteAutoScan(const IniFile &ini, int on)
{
    // Each single-key writer rewrites one key and returns whether that write succeeded.
    return ini.WriteInt(kCommon, kAutoScan, on);
}

bool WriteLanguage(const IniFile &ini, Language language)
{
    // Any language other than English is written as "CN", which LanguageFromVer reads back as
    // Chinese.
    return ini.WriteString(kCommon, kVer, language == Language::English ? "EN" : "CN");
}

bool WriteSwitchFile(const IniFile &ini, const std::string &path)
{
    return ini.WriteString(kCommon, kSwitchFile, path);
}

bool WriteAllDevsFile(const IniFile &ini, const std::string &path)
{
    return ini.WriteString(kCommon, kAllDevs, path);
}

int ReadUpdateTimeout(const IniFile &ini)
{
    // A missing key gives kDefaultUpdateTimeout.
    return ini.GetInt(kCommon, kUpdateTimeout, kDefaultUpdateTimeout);
}

bool WriteUpdateTimeout(const IniFile &ini, int seconds)
{
    return ini.WriteInt(kCommon, kUpdateTimeout, seconds);
}

std::string ReadUpdateFile(const IniFile &ini)
{
    // A missing key gives an empty path.
    return ini.GetString(kCommon, kUpdateFile, "", kPathBuffer);
}

bool WriteUpdateFile(const IniFile &ini, const std::string &path)
{
    return ini.WriteString(kCommon, kUpdateFile, path);
}

std::string ReadExecSysCmd(const IniFile &ini)
{
    return ini.GetString(kCommon, kExecSysCmd, "", kPathBuffer);
}

bool WriteExecSysCmd(const IniFile &ini, const std::string &command)
{
    return ini.WriteString(kCommon, kExecSysCmd, command);
}

bool WriteSegmentCount(const IniFile &ini, int count)
{
    // Writes COUNT alone and leaves the segment keys untouched.
    return ini.WriteInt(kVlan, kCount, count);
}

namespace {
void AppendSegmentEntries(std::vector<IniEntry> &entries, int index, const NetworkSegment &segment)
{
    // Three keys per segment; checked becomes "1" or "0", and ReadNetworkSegments reads it back as
    // nonzero or zero.
    entries.push_back({kVlan, Indexed(kVlanRange, index), segment.range});
    entries.push_back({kVlan, Indexed(kVlanRemark, index), segment.remark});
    entries.push_back({kVlan, Indexed(kVlanCheck, index), segment.checked ? "1" : "0"});
}
} // namespace

// Rewrites one segment's three keys together without touching COUNT.
bool WriteSegment(const IniFile &ini, int index, const NetworkSegment &segment)
{
    std::vector<IniEntry> entries;
    AppendSegmentEntries(entries, index, segment);
    return ini.WriteStrings(entries).Ok();
}

bool WriteSegmentCheck(const IniFile &ini, int index, bool checked)
{
    // Writes only the check flag, as 1 or 0.
    return ini.WriteInt(kVlan, Indexed(kVlanCheck, index), checked ? 1 : 0);
}

bool WriteNetworkSegments(const IniFile &ini, const std::vector<NetworkSegment> &segments)
{
    std::vector<IniEntry> entries;
    // COUNT and every segment go into one rewrite, so the count matches the segments written. Keys
    // of segments beyond the new count are not read back, because ReadNetworkSegments stops at
    // COUNT.
    entries.push_back({kVlan, kCount, std::to_string(segments.size())});
    for (size_t i = 0; i < segments.size(); ++i)
        AppendSegmentEntries(entries, static_cast<int>(i), segments[i]);
    return ini.WriteStrings(entries).Ok();
}

PoolSlot DefaultPoolSlot(int slot)
{
    PoolSlot pool;
    // Addresses under a reserved domain: a farm started with the defaults mines nowhere
    // rather than for a stranger.
    pool.url = "stratum+tcp://pool" + std::to_string(slot) + ".example.invalid:3333";
    // Slots below kPoolSlotCount get the example address with the slot number appended; any other
    // slot gets "farmpilot.worker". check and type keep PoolSlot's own defaults.
    pool.worker =
        slot < kPoolSlotCount ? "1FarmPi1otExamp1eWa11etAddress" + std::to_string(slot) : "farmpilot.worker";
    pool.password = "x";
    return pool;
}

PoolSlot ReadPoolSlot(const IniFile &ini, int slot)
{
    IniDocument doc = ini.Read();
    PoolSlot defaults = DefaultPoolSlot(slot);
    PoolSlot pool;
    // Each key falls back to this slot's default on its own, so a partly filled slot mixes stored
    // and default values.
    pool.check = doc.GetInt(kPools, Indexed("CHECK", slot), defaults.check);
    pool.url = doc.GetString(kPools, Indexed("URL", slot), defaults.url, kTextBuffer);
    pool.worker = doc.GetString(kPools, Indexed("WORKER", slot), defaults.worker, kTextBuffer);
    pool.password = doc.GetString(kPools, Indexed("PASSWORD", slot), defaults.password, kTextBuffer);
    pool.type = doc.GetInt(kPools, Indexed("TYPE", slot), defaults.type);
    return pool;
}

bool WritePoolSlots(const IniFile &ini, const std::vector<PoolSlot> &slots)
{
    std::vector<IniEntry> entries;
    for (size_t i = 0; i < slots.size(); ++i) {
        // Key numbers are 1-based: slots[0] goes to CHECK1, URL1, WORKER1, PASSWORD1 and TYPE1.
        int n = static_cast<int>(i) + 1;
        entries.push_back({kPools, Indexed("CHECK", n), std::to_string(slots[i].check)});
        entries.push_back({kPools, Indexed("URL", n), slots[i].url});
        entries.push_back({kPools, Indexed("WORKER", n), slots[i].worker});
        entries.push_back({kPools, Indexed("PASSWORD", n), slots[i].password});
        entries.push_back({kPools, Indexed("TYPE", n), std::to_string(slots[i].type)});
    }
    return ini.WriteStrings(entries).Ok();
}

NameSettings ReadNameSettings(const IniFile &ini)
{
    IniDocument doc = ini.Read();
    NameSettings settings;
    // The NameSettings member initialisers serve as the defaults for missing keys.
    settings.devType = doc.GetString(kSetName, kDevType, settings.devType, kPathBuffer);
    settings.devIndex = doc.GetInt(kSetName, kDevIndex, settings.devIndex);
    return settings;
}

bool WriteNameSettings(const IniFile &ini, const NameSettings &settings)
{
    // Both naming keys go into one rewrite, so they change together.
    std::vector<IniEntry> entries{{kSetName, kDevType, settings.devType},
                                  {kSetName, kDevIndex, std::to_string(settings.devIndex)}};
    return ini.WriteStrings(entries).Ok();
}

bool WriteSerialCounter(const IniFile &ini, int counter)
{
    // Stores the counter under the key that SeedSerialCounter reads at the next start.
    return ini.WriteInt(kSn, kSerialNumber, counter);
}
