#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/UiLanguage.h"

// Sections and keys of config.ini. The file has one owner: every part of the program
// names its keys through these constants.
namespace IniKey {
inline constexpr const char *kCommon = "COMMON";
inline constexpr const char *kSwitchFile = "SWITCHFILE";
inline constexpr const char *kAllDevs = "ALLDEVS";
inline constexpr const char *kVer = "VER";
inline constexpr const char *kToolType = "TOOLTYPE";
inline constexpr const char *kShowDebug = "SHOWDEBUG";
inline constexpr const char *kTimeout = "TIMEOUT";
inline constexpr const char *kAgingTime = "AGINGTIME";
inline constexpr const char *kAutoScanInterval = "AUTOSCANINTVL";
inline constexpr const char *kAutoScan = "AUTOSCAN";
inline constexpr const char *kAutoUpdate = "AUTOUPDATE";
inline constexpr const char *kBlinkInterval = "BLINKINTVL";
inline constexpr const char *kHighTemp = "HIGHTEMP";
inline constexpr const char *kInspection = "INSPECTION";
inline constexpr const char *kMails = "MAILS";
inline constexpr const char *kListenPort = "LISTENPORT";
inline constexpr const char *kAging = "AGING";
inline constexpr const char *kUpdateTimeout = "UPDATETIMEOUT";
inline constexpr const char *kUpdateFile = "UPDATEFILE";
inline constexpr const char *kExecSysCmd = "EXECSYSCMD";

inline constexpr const char *kVlan = "VLAN";
inline constexpr const char *kCount = "COUNT";
inline constexpr const char *kVlanRange = "VLANRANGE";   // + index
inline constexpr const char *kVlanRemark = "VLANREMARK"; // + index
inline constexpr const char *kVlanCheck = "VLANCHECK";   // + index

inline constexpr const char *kPools = "POOLS"; // CHECKn URLn WORKERn PASSWORDn TYPEn, n = 1..4
inline constexpr const char *kSetName = "SETNAME";
inline constexpr const char *kDevType = "DEVTYPE";
inline constexpr const char *kDevIndex = "DEVINDEX";

// The alert mail's account. Nothing is compiled in: without a HOST no mail is sent.
inline constexpr const char *kMail = "MAIL";
inline constexpr const char *kMailHost = "HOST";
inline constexpr const char *kMailPort = "PORT";
inline constexpr const char *kMailSecurity = "SECURITY"; // 0 none, 1 STARTTLS, 2 implicit TLS
inline constexpr const char *kMailLogin = "LOGIN";
inline constexpr const char *kMailPassword = "PASSWORD";
inline constexpr const char *kMailSender = "SENDER"; // sender and Reply-To address
inline constexpr const char *kMailSenderName = "SENDERNAME";
inline constexpr const char *kMailTrustFile = "CAFILE"; // PEM trusted besides the system's store

inline constexpr const char *kSn = "SN";
inline constexpr const char *kSerialNumber = "SN_SERIAL_NUMBER";
inline constexpr const char *kDate = "DATE";
inline constexpr const char *kCountDate = "COUNT_DATE";
inline constexpr const char *kG1Max = "G1Max";
inline constexpr const char *kF1Max = "F1Max";
inline constexpr const char *kLowest = "TD-1-Lowest";
} // namespace IniKey

// Buffer sizes of the text keys (a value is cut to one less).
constexpr size_t kPathBuffer = 260;
constexpr size_t kTextBuffer = 500;
constexpr size_t kVerBuffer = 4;
constexpr size_t kDateBuffer = 20;
constexpr size_t kLowestBuffer = 10; // TD-1-Lowest as the evaluation reads it

inline constexpr const char *kDefaultSwitchFile = "switch.txt";
inline constexpr const char *kDefaultAllDevsFile = "whole_positions.csv";
inline constexpr const char *kDefaultMails = "alerts@example.com;";
inline constexpr const char *kDefaultSegmentRange = "192.168.1.1-254";
inline constexpr const char *kDefaultSegmentRemark = "网段";
inline constexpr const char *kDefaultG1MaxLowest = "58";
inline constexpr const char *kDefaultF1MaxLowest = "2000";
constexpr int kDefaultListenPort = 4029;
constexpr int kDefaultUpdateTimeout = 30;
// A COUNT beyond this is taken as this many segments: a damaged value must not make the
// start-up allocate and read billions of segments.
constexpr int kMaxNetworkSegments = 4096;

// ---- Location ----

// --config value, else the environment variable FARMPILOT_CONFIG, else config.ini in the
// directory of the program file when the operator can write there and it is not a
// system folder (a program run from its build tree or unpacked into a folder of its
// own), else $XDG_CONFIG_HOME/farmpilot/config.ini (~/.config/farmpilot by default),
// whose folder is created.
std::string ResolveIniPath(const std::string &configOption);

// The last two steps of ResolveIniPath: writableProgramDir is empty when the program's
// directory cannot hold the file. Either variable may be null.
std::string ChooseIniPath(const std::string &writableProgramDir, const char *xdgConfigHome, const char *home);

// True for the folders that installed programs live in (/usr/bin and the like).
bool IsSystemProgramDirectory(const std::string &dir);

// A relative SWITCHFILE or ALLDEVS path is taken relative to the directory of config.ini:
// the Windows program ran with its own folder, where config.ini lives, as working directory.
std::string ResolveSettingsFilePath(const std::string &iniPath, const std::string &stored);

// ---- Start-up ----

// VER is read into a 4-byte buffer, so at most three characters are compared; only the
// exact text "EN" selects English.
Language LanguageFromVer(std::string_view ver);

// Program-wide values: computes the INI path, reads SWITCHFILE, ALLDEVS, VER (sets
// UiLanguage), TOOLTYPE, then loads the switch file and the all-devices file. Writes nothing.
void LoadAppSettings(AppSettings &app, const std::string &configOption);

// Every window-level key with its reading rule; writes nothing and creates no file.
void ReadWindowSettings(const IniFile &ini, LiveSettings &live, std::vector<NetworkSegment> &segments);

// Main window initialisation: removes the temporaries a killed write left behind,
// ReadWindowSettings, then the serial-counter and lowest-value seeding. Returns the
// serial counter of the day.
int LoadWindowSettings(const IniFile &ini, LiveSettings &live, std::vector<NetworkSegment> &segments,
                       std::chrono::year_month_day today);

// The VLAN section: COUNT segments (at most kMaxNetworkSegments) in index order.
std::vector<NetworkSegment> ReadNetworkSegments(const IniDocument &doc);
std::vector<NetworkSegment> ReadNetworkSegments(const IniFile &ini);

std::chrono::year_month_day LocalToday();
std::string FormatCountDate(std::chrono::year_month_day date); // "%04d-%02d-%02d"

// Starts the day's serial counter: resets it to 0 and stores today's date when the stored
// date is another day; stores the date when there is none. Returns the counter.
int SeedSerialCounter(const IniFile &ini, std::chrono::year_month_day today);

// Writes G1Max/TD-1-Lowest "58" and F1Max/TD-1-Lowest "2000" when absent.
void SeedLowestValues(const IniFile &ini);

// ---- Settings apply ----

// The file writes of the settings apply, in their order and formats: SHOWDEBUG, the 29
// floors ("%f"), AGINGTIME ("%.1f"), AUTOSCANINTVL, AUTOSCAN, AUTOUPDATE, TIMEOUT,
// BLINKINTVL, HIGHTEMP, INSPECTION, MAILS, LISTENPORT. One atomic rewrite; a value the
// file cannot hold (MAILS with a character outside the file's encoding) is reported and
// left as it was, every other key is written. True when every key was written.
std::vector<IniEntry> GlobalSettingsEntries(const LiveSettings &live);
bool WriteGlobalSettings(const IniFile &ini, const LiveSettings &live);

std::string FormatFloor(float value);     // "%f" in the C locale
std::string FormatAgingTime(float value); // "%.1f" in the C locale

// ---- Single keys read or written where they are used ----

bool WriteAutoScan(const IniFile &ini, int on);
bool WriteLanguage(const IniFile &ini, Language language); // VER "EN" or "CN"
bool WriteSwitchFile(const IniFile &ini, const std::string &path);
bool WriteAllDevsFile(const IniFile &ini, const std::string &path);

int ReadUpdateTimeout(const IniFile &ini); // seconds, default 30
bool WriteUpdateTimeout(const IniFile &ini, int seconds);
std::string ReadUpdateFile(const IniFile &ini); // empty: no package chosen yet
bool WriteUpdateFile(const IniFile &ini, const std::string &path);
std::string ReadExecSysCmd(const IniFile &ini);
bool WriteExecSysCmd(const IniFile &ini, const std::string &command);

bool WriteSegmentCount(const IniFile &ini, int count);
// VLANRANGE<i>, VLANREMARK<i> and VLANCHECK<i> ("%d") in one rewrite.
bool WriteSegment(const IniFile &ini, int index, const NetworkSegment &segment);
bool WriteSegmentCheck(const IniFile &ini, int index, bool checked);
// COUNT, then every segment from index 0, in one rewrite.
bool WriteNetworkSegments(const IniFile &ini, const std::vector<NetworkSegment> &segments);

constexpr int kPoolSlotCount = 4;
struct PoolSlot {
    int check = 1;
    std::string url;
    std::string worker;
    std::string password;
    int type = 1;
};
PoolSlot DefaultPoolSlot(int slot);                                          // slot 1..4
PoolSlot ReadPoolSlot(const IniFile &ini, int slot);                         // slot 1..4
bool WritePoolSlots(const IniFile &ini, const std::vector<PoolSlot> &slots); // slots 1..n

struct NameSettings {
    std::string devType = "QR4D+"; // DEVTYPE, 260
    int devIndex = 1;              // DEVINDEX
};
NameSettings ReadNameSettings(const IniFile &ini);
bool WriteNameSettings(const IniFile &ini, const NameSettings &settings);

bool WriteSerialCounter(const IniFile &ini, int counter);
