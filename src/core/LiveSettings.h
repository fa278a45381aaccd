#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Hash-rate floors, in the order of the settings table (and of the settings dialog).
namespace Floor {
enum : int {
    VT23 = 0,
    QR4D,
    QR4DPLUS,
    F7301,
    F7302,
    F7333,
    F7304,
    QRA1PLUS,
    QR4DPP,
    QR4DXP,
    QRE1MAX,
    QRF1MAX,
    QRG1MAX,
    QRJ1MAX,
    QRP1,
    U1MAX,
    QRA1MAX,
    QRE3,
    QRA3,
    QRE3MAX,
    QRA3MAX,
    QRA3MINI,
    QRE3MINI,
    QRAJMAX,
    QRJ3,
    QRP3,
    QRP3L,
    QRAJMINI,
    QRJ3MINI,
    Count
};
}
constexpr int kFloorCount = Floor::Count; // 29

struct FloorInfo {
    const char *key;         // HASHRATE... key in COMMON
    const char *defaultText; // default as the INI default text
    const char *english;     // dialog label
    const char *chinese;
    bool fullVariantOnly; // shown only when TOOLTYPE is 518000
};
const FloorInfo &GetFloorInfo(int floor);

constexpr int kFullToolType = 518000;

// One configured address range with its note and checked flag.
struct NetworkSegment {
    std::string range; // e.g. "192.168.1.1-254"
    std::string remark;
    bool checked = false;
};

// A switch-file entry; the switch-port walk fills learnedMac.
struct SwitchPortEntry {
    std::string switchAddress;
    std::string port;
    std::string position;
    std::string learnedMac;
};

// An all-devices file entry.
struct PositionEntry {
    std::string ip;
    std::string mac;
    std::string name;
    int state = 1;
};

// The in-memory values of config.ini. Written on the user-interface thread (or the
// CLI's main thread) only; worker threads read fields directly.
struct LiveSettings {
    int timeout = 100; // TIMEOUT, ms
    std::array<float, kFloorCount> floors{};
    float agingTime = 4.0f;    // AGINGTIME, hours
    int autoScan = 0;          // AUTOSCAN
    int autoUpdate = 0;        // AUTOUPDATE
    int autoScanInterval = 10; // AUTOSCANINTVL, minutes
    int segmentCount = 0;      // VLAN/COUNT
    int blinkInterval = 100;   // BLINKINTVL, ms
    int highTemp = 80;         // HIGHTEMP, degC
    int inspection = 10;       // INSPECTION, minutes
    int listenPort = 4029;     // LISTENPORT
    std::string mails;         // MAILS
    int aging = 1;             // AGING
    int showDebug = 0;         // SHOWDEBUG

    LiveSettings(); // floors at their defaults
};

// Program-wide values read before the main window exists, plus the two tables.
struct AppSettings {
    std::string iniPath;
    std::string switchFile = "switch.txt";
    std::string allDevsFile = "whole_positions.csv";
    int toolType = kFullToolType;
    std::vector<SwitchPortEntry> switchPorts;
    // Counts the loads of the switch file after start-up: results of the switch-port walk
    // apply only to the table they were walked from.
    uint64_t switchPortsGeneration = 0;
    std::vector<PositionEntry> positions;
};
