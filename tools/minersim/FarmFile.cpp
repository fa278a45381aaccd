/*
 * Turns command-line style parameters or a JSON farm file into a FarmConfig, and maps Fault and
 * Abnormal values to and from their text names. MakeFarmConfig lays miners on consecutive loopback
 * addresses, giving models round-robin and spreading abnormal kinds evenly; SilenceShare then
 * marks a share of the normal ones silent on the JSON port. LoadFarmFile reads the file's settings
 * first, then expands each group through those two functions, then appends single miners, so
 * groups come before singles in config.miners. Both builders append to config and never clear it,
 * and miners added before a failure stay there.
 */
#include <arpa/inet.h>
#include <json/json.h>

#include <fstream>
#include <sstream>

#include "minersim/Farm.h"
#include "minersim/Models.h"

namespace minersim {

namespace {

// One text name paired with an enum value cast to int; both tables below use it, so one lookup
// pair serves both enums.
struct Named {
    const char *name;
    int value;
};

// Names as written in farm files and control lines; "short", "201" and "221" differ from the
// enumerator names.
const Named kFaults[] = {
    {"none", int(Fault::None)},     {"refuse", int(Fault::Refuse)},   {"silent", int(Fault::Silent)},
    {"close", int(Fault::Close)},   {"garbage", int(Fault::Garbage)}, {"split", int(Fault::Split)},
    {"slow", int(Fault::Slow)},     {"huge", int(Fault::Huge)},       {"short", int(Fault::ShortReply)},
    {"201", int(Fault::Status201)}, {"221", int(Fault::Status221)},   {"deep", int(Fault::Deep)},
    {"fat", int(Fault::Fat)},
};

const Named kAbnormal[] = {
    {"none", int(Abnormal::None)},
    {"low-hashrate", int(Abnormal::LowHashRate)},
    {"malformed-serial", int(Abnormal::MalformedSerial)},
    {"missing-serial", int(Abnormal::MissingSerial)},
    {"missing-board", int(Abnormal::MissingBoard)},
    {"hot", int(Abnormal::Hot)},
    {"burning-in", int(Abnormal::BurningIn)},
    {"unknown-model", int(Abnormal::UnknownModel)},
    {"few-chips", int(Abnormal::FewChips)},
    {"no-temperature", int(Abnormal::NoTemperature)},
    {"no-voltageset", int(Abnormal::NoVoltageSet)},
    {"program-down", int(Abnormal::ProgramDown)},
};

// Linear scan; a value not in the table, such as an out-of-range cast, yields "?".
template <size_t N> const char *NameOf(const Named (&table)[N], int value)
{
    for (const Named &n : table)
        if (n.value == value)
            return n.name;
    return "?";
}

// Exact, case-sensitive match of the whole text; on no match value is left unchanged and false is
// returned, so the caller's default survives.
template <size_t N, typename Enum> bool ValueOf(const Named (&table)[N], const std::string &text, Enum &value)
{
    for (const Named &n : table)
        if (text == n.name) {
            value = Enum(n.value);
            return true;
        }
    return false;
}

bool NextAddress(uint32_t &host)
{
    // Skip .0 and .255 hosts: they look like network and broadcast addresses.
    do {
        ++host;
        if ((host >> 24) != 127)
            return false;
    } while ((host & 0xFF) == 0 || (host & 0xFF) == 255);
    return true;
}

// Takes a host-order address, as NextAddress produces, and converts it to network order for
// inet_ntop.
std::string AddressText(uint32_t host)
{
    in_addr a{};
    a.s_addr = htonl(host);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// error must not be null here, since it is written on failure. On success host holds the address
// in host byte order with first octet 127.
bool ParseLoopback(const std::string &text, uint32_t &host, std::string *error)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        *error = "not an IPv4 address: " + text;
        return false;
    }
    host = ntohl(a.s_addr);
    if ((host >> 24) != 127) {
        *error = "miners live on loopback only (127.x.y.z): " + text;
        return false;
    }
    return true;
}

// An absent or null key leaves fault as it was and succeeds; a non-string value or an unknown name
// fails.
bool ReadFault(const Json::Value &v, const char *key, Fault &fault, std::string *error)
{
    if (v[key].isNull())
        return true;
    if (!v[key].isString() || !ParseFault(v[key].asString(), fault)) {
        *error = std::string("bad fault for \"") + key + "\"";
        return false;
    }
    return true;
}

} // namespace

const char *FaultName(Fault fault)
{
    return NameOf(kFaults, int(fault));
}

bool ParseFault(const std::string &text, Fault &fault)
{
    return ValueOf(kFaults, text, fault);
}

const char *AbnormalName(Abnormal abnormal)
{
    return NameOf(kAbnormal, int(abnormal));
}

bool ParseAbnormal(const std::string &text, Abnormal &abnormal)
{
    return ValueOf(kAbnormal, text, abnormal);
}

// Appends count miners. The first takes `from` as given and only later ones go through
// NextAddress, so a .0 or .255 start is kept. With an empty model, miner i gets catalogue entry i
// modulo its size.
bool MakeFarmConfig(int count, const std::string &from, const std::string &model, double abnormalShare,
                    FarmConfig &config, std::string *error)
{
    // A null error is pointed at a local so the helpers below can write it without checking.
    std::string dummy;
    if (!error)
        error = &dummy;
    if (count < 1) {
        *error = "the miner count must be at least 1";
        return false;
    }
    if (!model.empty() && !FindModel(model)) {
        *error = "unknown model " + model;
        return false;
    }
    if (abnormalShare < 0 || abnormalShare > 1) {
        *error = "the abnormal share must lie between 0 and 1";
        return false;
    }
    uint32_t host = 0;
    if (!ParseLoopback(from, host, error))
        return false;
    const auto &models = Catalogue();
    // Abnormal values 1 through ProgramDown, eleven kinds, are handed out in enum order and then
    // repeat.
    constexpr int kinds = int(Abnormal::ProgramDown); // every kind but None
    // The share becomes a stride rounded to nearest: 0.25 gives 4, so indices 3, 7, 11 are
    // abnormal with kinds 1, 2, 3; 0.3 gives 3.83, truncated to 3. A share of 0 makes no miner
    // abnormal.
    int abnormalEvery = abnormalShare > 0 ? int(1.0 / abnormalShare + 0.5) : 0;
    int abnormalSeen = 0;
    for (int i = 0; i < count; ++i) {
        // Fails when the next address would leave 127/8; miners already appended stay in config.
        if (i > 0 && !NextAddress(host)) {
            *error = "the farm runs past 127.255.255.254";
            return false;
        }
        MinerSpec spec;
        spec.address = AddressText(host);
        spec.model = model.empty() ? models[size_t(i) % models.size()].name : model;
        if (abnormalEvery > 0 && i % abnormalEvery == abnormalEvery - 1)
            spec.abnormal = Abnormal(1 + abnormalSeen++ % kinds);
        config.miners.push_back(spec);
    }
    return true;
}

// Uses the same rounded stride as MakeFarmConfig but offset to its middle: share 0.25 gives stride
// 4 and picks positions 2, 6, 10 counted from first, while a group's abnormal miners fall on 3, 7,
// 11. A picked miner that is abnormal is skipped, not replaced; a share of 0 or less changes
// nothing.
void SilenceShare(FarmConfig &config, size_t first, double share)
{
    if (share <= 0)
        return;
    int every = int(1.0 / share + 0.5);
    for (size_t i = first; i < config.miners.size(); ++i)
        if (int(i - first) % every == every / 2 && config.miners[i].abnormal == Abnormal::None)
            config.miners[i].jsonFault = Fault::Silent;
}

namespace {

// The root must be a JSON object; an unreadable file or a parse failure puts the reason, with
// jsoncpp's messages, in error.
bool ReadFarmJson(const std::string &path, Json::Value &root, std::string *error)
{
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read farm file " + path;
        return false;
    }
    Json::CharReaderBuilder builder;
    std::string parseErrors;
    if (!Json::parseFromStream(builder, file, &root, &parseErrors) || !root.isObject()) {
        *error = "farm file " + path + " is not a JSON object: " + parseErrors;
        return false;
    }
    return true;
}

// Ports, addresses, the seed, the timings and the firmware table.
bool ReadFarmSettings(const Json::Value &root, FarmConfig &config, std::string *error)
{
    // A missing key keeps the default; a present key must be an integer 1 to 65535, so a port of 0
    // cannot come from the file. Only jsonPort, reportPort and datagramPort are read here.
    auto port = [&](const char *key, uint16_t &out) {
        if (root[key].isNull())
            return true;
        if (!root[key].isInt() || root[key].asInt() < 1 || root[key].asInt() > 65535) {
            *error = std::string("\"") + key + "\" must be a port number";
            return false;
        }
        out = uint16_t(root[key].asInt());
        return true;
    };
    if (!port("jsonPort", config.jsonPort) || !port("reportPort", config.reportPort) ||
        !port("datagramPort", config.datagramPort))
        return false;
    if (root["reportAddress"].isString())
        config.reportAddress = root["reportAddress"].asString();
    if (root["datagramAddress"].isString())
        config.datagramAddress = root["datagramAddress"].asString();
    // seed is taken only when the value fits an unsigned int; any other value is ignored without
    // error.
    if (root["seed"].isUInt())
        config.seed = root["seed"].asUInt();
    // Zero is accepted for each timing; negatives and non-integers fail.
    for (auto [key, field] : {std::pair{"restartSilenceMs", &config.restartSilenceMs},
                              {"rebootSilenceMs", &config.rebootSilenceMs},
                              {"reportDelayMs", &config.reportDelayMs},
                              {"slowReplyMs", &config.slowReplyMs}}) {
        if (root[key].isNull())
            continue;
        if (!root[key].isInt() || root[key].asInt() < 0) {
            *error = std::string("\"") + key + "\" must be a number of milliseconds";
            return false;
        }
        *field = root[key].asInt();
    }
    // Each entry's md5 and version are read as text; a missing member gives an empty string, and a
    // value that cannot convert throws, which LoadFarmFile catches.
    for (const Json::Value &f : root["firmware"])
        config.firmware.push_back({f["md5"].asString(), f["version"].asString()});
    return true;
}

// Groups: {"count": N, "from": ADDR, "model": NAME, "abnormal": SHARE, "silent": SHARE}
// expand like the command line.
bool ReadGroups(const Json::Value &root, FarmConfig &config, std::string *error)
{
    // A missing "groups" key iterates nothing.
    for (const Json::Value &g : root["groups"]) {
        if (!g["count"].isInt() || !g["from"].isString()) {
            *error = "a group needs \"count\" and \"from\"";
            return false;
        }
        // Marks where this group's miners start, so the faults and silence below touch only them.
        size_t before = config.miners.size();
        if (!MakeFarmConfig(g["count"].asInt(), g["from"].asString(), g["model"].asString(),
                            g["abnormal"].isNumeric() ? g["abnormal"].asDouble() : 0.0, config, error))
            return false;
        // A group without "json" or "service" leaves those faults at None.
        Fault jf = Fault::None, sf = Fault::None;
        if (!ReadFault(g, "json", jf, error) || !ReadFault(g, "service", sf, error))
            return false;
        for (size_t i = before; i < config.miners.size(); ++i) {
            config.miners[i].jsonFault = jf;
            config.miners[i].serviceFault = sf;
        }
        // Runs after the fault loop, so a silenced miner's jsonFault becomes Silent whatever the
        // group's "json" fault was.
        SilenceShare(config, before, g["silent"].isNumeric() ? g["silent"].asDouble() : 0.0);
    }
    return true;
}

// Single miners, each with its own settings; they follow the groups.
bool ReadMiners(const Json::Value &root, FarmConfig &config, std::string *error)
{
    for (const Json::Value &m : root["miners"]) {
        MinerSpec spec;
        uint32_t host = 0;
        if (!m["address"].isString() || !ParseLoopback(m["address"].asString(), host, error)) {
            // When ParseLoopback ran and failed it has already written its reason; the generic
            // message covers a missing or non-string address.
            if (error->empty())
                *error = "a miner needs an \"address\"";
            return false;
        }
        spec.address = m["address"].asString();
        // An empty model is allowed and left for generation to pick.
        spec.model = m["model"].asString();
        if (!spec.model.empty() && !FindModel(spec.model)) {
            *error = "unknown model " + spec.model;
            return false;
        }
        // A missing abnormal key keeps None; a non-string value is ignored.
        if (m["abnormal"].isString() && !ParseAbnormal(m["abnormal"].asString(), spec.abnormal)) {
            *error = "unknown abnormal kind " + m["abnormal"].asString();
            return false;
        }
        if (!ReadFault(m, "json", spec.jsonFault, error) ||
            !ReadFault(m, "service", spec.serviceFault, error) ||
            !ReadFault(m, "transfer", spec.transferFault, error))
            return false;
        // asString and asBool give empty or false for an absent key and throw on a type they
        // cannot convert, which LoadFarmFile catches.
        spec.jsonFaultCommand = m["jsonFaultCommand"].asString();
        spec.wrongMagic = m["wrongMagic"].asBool();
        spec.name = m["name"].asString();
        spec.mac = m["mac"].asString();
        spec.version = m["version"].asString();
        spec.errorText = m["errorText"].asString();
        config.miners.push_back(spec);
    }
    return true;
}

} // namespace

// Fills config in place on top of what it held; on failure config may already hold part of the
// file's settings and miners.
bool LoadFarmFile(const std::string &path, FarmConfig &config, std::string *error)
{
    std::string dummy;
    if (!error)
        error = &dummy;
    try {
        Json::Value root;
        if (!ReadFarmJson(path, root, error) || !ReadFarmSettings(root, config, error) ||
            !ReadGroups(root, config, error) || !ReadMiners(root, config, error))
            return false;
    } catch (const Json::Exception &e) {
        // jsoncpp throws on a value of the wrong type (a number where a text belongs, a
        // list of numbers where objects belong) and on nesting past its limit.
        *error = "farm file " + path + " cannot be read: " + e.what();
        return false;
    }
    // Checked after every step, so a file with neither groups nor miners fails even with valid
    // settings, unless config held miners before the call.
    if (config.miners.empty()) {
        *error = "farm file " + path + " describes no miner";
        return false;
    }
    return true;
}

} // namespace minersim
