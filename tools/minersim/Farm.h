#pragma once

// A farm of simulated miners on loopback addresses, for tests, benchmarks and the demo.
// Each miner has its own 127.x.y.z address with its JSON command port, its service port
// and (opened on demand, as a miner's service does for an update) its transfer port.
// All miners share one epoll loop running on one thread.
//
// Thread safety: every public member of Farm may be called from any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace minersim {

enum class Port { Json, Service, Transfer };

// How one port of one miner misbehaves.
enum class Fault {
    None,
    Refuse,     // nothing listens
    Silent,     // accepts, reads, never answers
    Close,      // accepts and closes at once
    Garbage,    // answers with text that is no reply at all
    Split,      // the reply goes out in several writes a little apart
    Slow,       // the reply comes after FarmConfig::slowReplyMs
    Huge,       // the JSON reply is larger than 1 MiB
    ShortReply, // service: 1071 bytes; JSON: half the text and no NUL
    Status201,  // service replies carry "201"
    Status221,  // service replies carry "221" (tool version refused)
    Deep,       // JSON: the reply gains a member nested 1001 arrays deep
    Fat,        // JSON: the reply gains a member holding 300000 numbers (600 KB)
};

// What is wrong with an abnormal miner's data.
enum class Abnormal {
    None,
    LowHashRate,
    MalformedSerial,
    MissingSerial,
    MissingBoard,
    Hot,
    BurningIn,
    UnknownModel,
    FewChips,
    NoTemperature,
    NoVoltageSet,
    ProgramDown, // the mining program does not run: JSON port refused, error file filled
};

struct MinerSpec {
    std::string address; // dotted 127.x.y.z
    std::string model;   // a name of ModelNames(); empty picks one by address
    Abnormal abnormal = Abnormal::None;
    Fault jsonFault = Fault::None;
    std::string jsonFaultCommand; // the JSON fault hits only this command; empty: every command
    Fault serviceFault = Fault::None;
    Fault transferFault = Fault::None;
    bool wrongMagic = false; // its datagrams carry a wrong magic word
    std::string name;        // device name; empty: unnamed
    std::string mac;         // 12 upper-case hex digits; empty: derived from the address
    std::string version;     // firmware version text; empty: a default
    std::string errorText;   // content of /root/error.txt; empty: the file is missing
};

// A package the simulated service accepts, identified by the MD5 of its bytes.
struct Firmware {
    std::string md5Hex; // lower-case
    std::string version;
};

struct FarmConfig {
    std::vector<MinerSpec> miners;
    uint16_t jsonPort = 4029;
    uint16_t servicePort = 4350;
    uint16_t transferPort = 2425;
    std::string reportAddress = "127.0.0.1"; // where datagrams go (the tool's listener)
    uint16_t reportPort = 6667;              // 0: no datagram is sent
    std::string datagramAddress;             // where the farm hears types 4 and 5; empty: none
    uint16_t datagramPort = 6667;
    std::string eventLogPath;      // JSON lines; empty: kept in memory only
    std::string controlSocketPath; // UNIX stream socket for control lines; empty: none
    uint32_t seed = 1;
    std::vector<Firmware> firmware; // empty: any package is accepted
    int restartSilenceMs = 3000;
    int rebootSilenceMs = 8000;
    int reportDelayMs = 200;
    int slowReplyMs = 2500;
    int splitPauseMs = 20;
    int idleTimeoutMs = 10000; // a connection that says nothing is closed
    int lingerMs = 1000;       // after a reply the miner still reads this long
};

// One request received by a miner (or one datagram heard by the farm).
struct Event {
    int64_t timeMs = 0; // milliseconds since the Unix epoch
    std::string miner;  // address
    uint16_t port = 0;
    std::string command; // JSON command, "code N", "datagram N", "transfer", "fetch"
    std::string parameter;
    std::string headHex;        // the first bytes of the request, in hex
    std::string ToJson() const; // one line, no line end
};

// What a miner holds now, for tests.
struct MinerView {
    std::string address;
    std::string model;
    std::string name;
    std::string mac;
    std::string version;
    std::string poolText; // the last code-7 text, verbatim
    // url, user and pass of each pool object of that text after JSON parsing (escapes
    // undone); empty when the text was not valid JSON.
    std::vector<std::array<std::string, 3>> parsedPools;
    std::string voltageSet; // last pgasetvoltage parameter
    int safeLow = 0;
    int safeHigh = 0;
    std::string serial;         // last snupdate.sh argument
    std::string networkCommand; // last setnetwork.sh command line
    int64_t elapsedSeconds = 0;
    bool online = true;
    int restarts = 0;
    int reboots = 0;
    int firmwareUpdates = 0;
    uint64_t fetchedBytes = 0; // bytes of the last package fetch
    std::string fetchedMd5Hex;
};

class Farm {
public:
    explicit Farm(FarmConfig config);
    ~Farm(); // stops and joins
    Farm(const Farm &) = delete;
    Farm &operator=(const Farm &) = delete;

    // Raises the descriptor limit, binds every listener and starts the loop. All miners
    // listen when it returns true; on false, *error says why and nothing runs.
    bool Start(std::string *error = nullptr);
    bool IsListening() const;
    bool WaitListening(std::chrono::milliseconds timeout) const;
    void Stop();

    size_t MinerCount() const;
    const FarmConfig &Config() const;
    std::string Notice() const; // a remark from Start (for example about the descriptor limit)

    std::vector<Event> Events() const;
    std::vector<Event> EventsFor(const std::string &address) const;
    void ClearEvents();
    bool WaitForEvent(const std::function<bool(const Event &)> &match,
                      std::chrono::milliseconds timeout) const;

    // Changes to a running farm; false when the address is not one of its miners.
    bool SetOnline(const std::string &address, bool online);
    bool SetFault(const std::string &address, Port port, Fault fault);
    bool SetWrongMagic(const std::string &address, bool wrong);
    bool HeatUp(const std::string &address, double celsius);
    // Sets Temp1..Temp4 of the summary reply exactly (any HeatUp is dropped).
    bool SetTemperatures(const std::string &address, const std::vector<double> &celsius);
    bool SetHashRateFactor(const std::string &address, double factor);
    bool SetErrorText(const std::string &address, const std::string &text);
    // The file a code-12 request sends; the head announces `announceExtra` bytes more than
    // follow, as a miner that dies during the download does.
    bool SetLogText(const std::string &address, const std::string &text, uint32_t announceExtra = 0);
    bool Announce(const std::string &address);   // type-1 datagram
    bool ReportName(const std::string &address); // type-6 sub-code 21 datagram
    // The miner fetches the package from a file server: "1:<n>:<name>:96:<offset hex>".
    // expectedBytes 0: reads until the server closes or stays idle for a second.
    bool FetchPackage(const std::string &address, const std::string &serverAddress, uint16_t serverPort,
                      uint64_t offset, uint64_t expectedBytes = 0);
    std::optional<MinerView> View(const std::string &address) const;

    // Runs one control-channel line ("help" lists them); returns the answer text.
    std::string Control(const std::string &line);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The model catalogue the simulator knows.
std::vector<std::string> ModelNames();

// N miners of one model (a mix when model is empty) on consecutive addresses from
// `from`; a share (0..1) of them abnormal, spread over the abnormal kinds.
bool MakeFarmConfig(int count, const std::string &from, const std::string &model, double abnormalShare,
                    FarmConfig &config, std::string *error);
// Silences the JSON port of a share (0..1) of the miners from `first` on, placed away
// from the abnormal ones.
void SilenceShare(FarmConfig &config, size_t first, double share);
// Reads a farm description (JSON) into config.
bool LoadFarmFile(const std::string &path, FarmConfig &config, std::string *error);

const char *FaultName(Fault fault);
bool ParseFault(const std::string &text, Fault &fault);
const char *AbnormalName(Abnormal abnormal);
bool ParseAbnormal(const std::string &text, Abnormal &abnormal);

// Service-reply head helpers, public for tests that build expectations.
constexpr size_t kRequestSize = 1044;
constexpr size_t kReplySize = 1072;
constexpr uint32_t kDatagramMagic = 0xF05A5A41u;

} // namespace minersim
