/*
 * Generates the simulated data of one miner from its spec and a seed, and renders that data as the
 * JSON text of the devs, summary, warn-status, pools and status-only replies. GenerateMiner draws
 * from one mt19937 in a fixed sequence: identity, boards, the abnormal change, then power and log,
 * so the same spec and seed give the same miner. The reply builders only read MinerData and apply
 * heat and hashFactor as they render, so stored board values stay as generated. Text values pass
 * through Quoted and numbers through Fixed or std::to_string.
 */
#include "minersim/Models.h"

#include <arpa/inet.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>

namespace minersim {

namespace {

// Nominal rates sit about 10 % above the tool's default floors, so normal miners pass.
const std::vector<ModelInfo> kCatalogue = {
    {"QR-A3", 3, 57, 70000, "SHA256"},     {"QR-A3Max", 3, 57, 82000, "SHA256"},
    {"QR-A3Mini", 1, 24, 5000, "SHA256"},  {"QR-E3", 3, 57, 25000, "Ethash"},
    {"QR-E3Max", 3, 57, 29400, "Ethash"},  {"QR-E3Mini", 1, 24, 2000, "Ethash"},
    {"QR-J3", 3, 57, 19000, "Blake2b"},    {"QR-AJMax", 3, 57, 10500, "Blake2b"},
    {"QR-A1Max", 3, 144, 32200, "Kheavy"}, {"QR-A1+", 3, 60, 14200, "Kheavy"},
    {"QR-A1", 1, 60, 5550, "Kheavy"},      {"QR-W1", 3, 60, 6900, "Kadena"},
    {"QR-E1", 3, 60, 6900, "Ethash"},      {"QR-E1Max", 3, 144, 10100, "Ethash"},
    {"QR-J1", 3, 60, 6800, "X11"},         {"QR-J1Max", 3, 144, 12400, "X11"},
    {"QR-J2", 3, 60, 4600, "X11"},         {"QR-F1", 3, 60, 1330, "Equihash"},
    {"QR-F1Max", 3, 60, 2000, "Equihash"}, {"QR-G1Max", 3, 108, 61, "Eaglesong"},
    {"QR-P1", 3, 57, 1400, "Kheavy"},      {"QR-U1Max", 3, 57, 56, "Cuckatoo"},
    {"VT23", 3, 57, 33300, "Scrypt"},      {"VT-G1", 3, 57, 20, "CryptoNight"},
    {"QR4D+", 3, 57, 6650, "Blake256"},    {"QR4D", 3, 57, 4450, "Blake256"},
};

// Chosen by one rng() % 4 draw per miner in FillIdentity, matching the four entries.
const char *const kPowerTypes[] = {"Morvane", "Telguard", "APW-12", "PSU-3300"};

// Formats with a fixed count of decimals, for example 12.5 with 2 gives "12.50".
std::string Fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Every reply starts with this array; Description carries the firmware version text.
std::string StatusArray(const MinerData &m, int64_t when, const char *status, int code,
                        const std::string &msg)
{
    return "\"STATUS\":[{\"STATUS\":" + Quoted(status) + ",\"When\":" + std::to_string(when) +
           ",\"Code\":" + std::to_string(code) + ",\"Msg\":" + Quoted(msg) +
           ",\"Description\":" + Quoted(m.version) + "}]";
}

// Layout: four model characters, "24", a two-digit 01-52, "B", the board number, a digit 1-9, five
// digits. Model "QR-A3" gives code "QRA3" (non-alphanumerics dropped, upper-cased, padded with X
// when shorter), so a serial reads like QRA32407B0501234. The 1-9 digit sits at index 10 only
// while the board number is a single digit.
std::string ChainSerial(const std::string &model, std::mt19937 &rng, int board)
{
    // Eleven leading characters whose last one, a digit 1-9, is what the tool checks.
    std::string code;
    for (char c : model)
        if (std::isalnum(static_cast<unsigned char>(c)) && code.size() < 4)
            code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (code.size() < 4)
        code += 'X';
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s24%02uB%u%u%05u", code.c_str(), unsigned(rng() % 52 + 1),
                  unsigned(board), unsigned(rng() % 9 + 1), unsigned(rng() % 100000));
    return buf;
}

} // namespace

const std::vector<ModelInfo> &Catalogue()
{
    return kCatalogue;
}

const ModelInfo *FindModel(const std::string &name)
{
    for (const ModelInfo &m : kCatalogue)
        if (name == m.name)
            return &m;
    return nullptr;
}

std::vector<std::string> ModelNames()
{
    std::vector<std::string> names;
    for (const ModelInfo &m : kCatalogue)
        names.emplace_back(m.name);
    return names;
}

std::string DefaultMac(const std::string &address)
{
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    uint32_t v = ntohl(a.s_addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "B4A2%08X", v);
    return buf;
}

namespace {

double Uniform(std::mt19937 &rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// The steps below draw from one generator in a fixed order: a seed gives the same farm on
// every run, so each step keeps the order of its draws.

void FillIdentity(MinerData &m, const MinerSpec &spec, const ModelInfo &info, std::mt19937 &rng)
{
    m.address = spec.address;
    m.model = info.name;
    m.algorithm = info.algorithm;
    m.name = spec.name;
    m.mac = spec.mac.empty() ? DefaultMac(spec.address) : spec.mac;
    m.version = spec.version.empty() ? "V2.0.15" : spec.version;
    m.powerType = kPowerTypes[rng() % 4];
    m.errorText = spec.errorText;
    m.uptimeAtStart = 5 * 3600 + int64_t(rng() % (3 * 86400));
    m.voltage = 85;
    m.voltageSet = 88;
    m.devOwner = int(rng() % 3);
    for (int i = 0; i < 4; ++i)
        m.pwm[i] = 60 + int(rng() % 30);
}

void FillBoards(MinerData &m, const MinerSpec &spec, const ModelInfo &info, std::mt19937 &rng)
{
    // MissingBoard drops the last board (a one-board model keeps none), while perBoard still
    // divides by the catalogue count, so the total falls by one board's share: 3 boards at nominal
    // 30000 give 10,000,000 each, about 20,000,000 with one missing.
    int boards = info.boards;
    if (spec.abnormal == Abnormal::MissingBoard)
        boards = boards > 1 ? boards - 1 : 0;
    double perBoard = info.nominalGHs * 1000.0 / info.boards;
    for (int i = 0; i < boards; ++i) {
        Board b;
        b.pga = i;
        b.chips = info.chips;
        // Each board varies by up to 3 % around its share; PLL is 600 to 775 in steps of 25.
        b.mhs = perBoard * Uniform(rng, 0.97, 1.03);
        b.pll = 600 + int(rng() % 8) * 25;
        b.received = 200000 + long(rng() % 100000);
        b.hwErrors = long(rng() % 50);
        b.accepted = 5000 + long(rng() % 5000);
        b.rejected = long(rng() % 20);
        // The serial uses the catalogue model name, set before ApplyAbnormal may rename the model.
        b.chainSn = ChainSerial(m.model, rng, unsigned(i));
        b.temperature = Uniform(rng, 58, 70);
        m.boards.push_back(b);
    }
    // These four values feed Temp1-Temp4 and maxtemp; board temperatures feed only the devs reply.
    for (int i = 0; i < 4; ++i)
        m.temps[i] = Uniform(rng, 55, 72);
}

// Runs after FillBoards, so board changes apply to generated boards; the serial and chip changes
// touch board 0 only and do nothing without boards. Only BurningIn draws from rng here, so it
// alone shifts the power draw that follows.
void ApplyAbnormal(MinerData &m, Abnormal abnormal, const ModelInfo &info, std::mt19937 &rng)
{
    switch (abnormal) {
    case Abnormal::LowHashRate:
        m.hashFactor = 0.6;
        break;
    case Abnormal::MalformedSerial:
        if (!m.boards.empty())
            m.boards[0].chainSn[10] = '0';
        break;
    case Abnormal::MissingSerial:
        if (!m.boards.empty())
            m.boards[0].chainSn.clear();
        break;
    case Abnormal::Hot:
        // heat is added to every temperature as replies are rendered; stored temperatures stay as
        // drawn.
        m.heat = 30;
        break;
    case Abnormal::BurningIn:
        // Uptime 600 to 3599 s, well below the 18000 s a normal miner starts from.
        m.uptimeAtStart = int64_t(rng() % 3000) + 600;
        break;
    case Abnormal::UnknownModel:
        // Chain serials keep the real model's code, built before this rename.
        m.model = "QR-X9";
        break;
    case Abnormal::FewChips:
        if (!m.boards.empty()) {
            m.boards[0].chips = info.chips - 3;
            m.boards[0].badChips = "3,17,41";
        }
        break;
    case Abnormal::NoTemperature:
        m.hasTemp1 = false;
        break;
    case Abnormal::NoVoltageSet:
        m.hasVoltageSet = false;
        break;
    case Abnormal::ProgramDown:
        // A spec's own error text wins over this default.
        if (m.errorText.empty())
            m.errorText = "No chips found on chain 1\nNo chips found on chain 2\n";
        break;
    case Abnormal::MissingBoard:
    case Abnormal::None:
        break;
    }
}

void FillPowerAndLog(MinerData &m, const ModelInfo &info, std::mt19937 &rng)
{
    // 3000 to 3599 for a nominal rate above 1000, else 800 to 999.
    m.powerConsumption = int(info.nominalGHs > 1000 ? 3000 + rng() % 600 : 800 + rng() % 200);
    m.logText = "minersim log of " + m.address + "\n";
    // Each line repeats board 0's PLL, or 0 when there are no boards.
    for (int i = 0; i < 40; ++i)
        m.logText += "[" + std::to_string(i) + "] chain " + std::to_string(i % 3) + " ok, pll " +
                     std::to_string(m.boards.empty() ? 0 : m.boards[0].pll) + "\n";
}

} // namespace

// An empty or unknown spec model costs one extra draw before all others, choosing a catalogue
// entry from the seed; spec.model itself is not changed.
MinerData GenerateMiner(const MinerSpec &spec, uint32_t seed)
{
    std::mt19937 rng(seed);
    const ModelInfo *info = FindModel(spec.model);
    if (!info)
        info = &kCatalogue[rng() % kCatalogue.size()];
    MinerData m;
    FillIdentity(m, spec, *info, rng);
    FillBoards(m, spec, *info, rng);
    ApplyAbnormal(m, spec.abnormal, *info, rng);
    FillPowerAndLog(m, *info, rng);
    return m;
}

std::string DevsReply(const MinerData &m, int64_t when)
{
    std::string devs;
    for (const Board &b : m.boards) {
        if (!devs.empty())
            devs += ",";
        // MHS 5s is the average times 1.001; both include hashFactor, such as 0.6 for LowHashRate.
        devs +=
            "{\"PGA\":" + std::to_string(b.pga) + ",\"Name\":" + Quoted(m.model) +
            ",\"Enabled\":\"Y\",\"Status\":\"Alive\",\"Temperature\":" + Fixed(b.temperature + m.heat, 2) +
            ",\"Asics\":" + std::to_string(b.chips) + ",\"MHS av\":" + Fixed(b.mhs * m.hashFactor, 2) +
            ",\"MHS 5s\":" + Fixed(b.mhs * m.hashFactor * 1.001, 2) + ",\"PLL\":" + std::to_string(b.pll) +
            ",\"Recieved\":" + std::to_string(b.received) + ",\"Accepted\":" + std::to_string(b.accepted) +
            ",\"Rejected\":" + std::to_string(b.rejected) +
            ",\"Hardware Errors\":" + std::to_string(b.hwErrors);
        // An empty serial, as MissingSerial leaves, drops the key instead of sending an empty
        // string.
        if (!b.chainSn.empty())
            devs += ",\"Chain SN\":" + Quoted(b.chainSn);
        devs += ",\"Power Type\":" + Quoted(m.powerType) + ",\"badchips\":" + Quoted(b.badChips);
        // An owner draw of 0 omits this member.
        if (m.devOwner > 0)
            devs += ",\"DevOwer\":" + std::to_string(m.devOwner);
        devs += "}";
    }
    // Status code 9 with the message "N PGA(s)", N being the board count, 0 for a miner without
    // boards.
    return "{" + StatusArray(m, when, "S", 9, std::to_string(m.boards.size()) + " PGA(s)") + ",\"DEVS\":[" +
           devs + "],\"id\":1}";
}

std::string SummaryReply(const MinerData &m, int64_t elapsed, int64_t when)
{
    double total = 0;
    long accepted = 0, rejected = 0, hw = 0;
    // The total rate is the sum of the scaled board rates, so a missing board lowers it.
    for (const Board &b : m.boards) {
        total += b.mhs * m.hashFactor;
        accepted += b.accepted;
        rejected += b.rejected;
        hw += b.hwErrors;
    }
    std::string s = "{\"Elapsed\":" + std::to_string(elapsed) + ",\"MHS av\":" + Fixed(total, 2) +
                    ",\"Accepted\":" + std::to_string(accepted) +
                    ",\"Rejected\":" + std::to_string(rejected) +
                    ",\"Hardware Errors\":" + std::to_string(hw) + ",\"Hash Method\":" + Quoted(m.algorithm);
    for (int i = 0; i < 4; ++i) {
        // NoTemperature drops only Temp1; Temp2 to Temp4 are still sent.
        if (i == 0 && !m.hasTemp1)
            continue;
        s += ",\"Temp" + std::to_string(i + 1) + "\":" + Fixed(m.temps[i] + m.heat, 1);
    }
    s += ",\"Power Type\":" + Quoted(m.powerType) + ",\"macaddress\":" + Quoted(m.mac) +
         ",\"devname\":" + Quoted(m.name) + ",\"VOLTAGE\":" + std::to_string(m.voltage);
    if (m.hasVoltageSet)
        s += ",\"VOLTAGESET\":" + std::to_string(m.voltageSet);
    // The first fan value goes under PWM, the next three under PWM1 to PWM3.
    s += ",\"PWM\":" + std::to_string(m.pwm[0]);
    for (int i = 1; i < 4; ++i)
        s += ",\"PWM" + std::to_string(i) + "\":" + std::to_string(m.pwm[i]);
    s += "}";
    return "{" + StatusArray(m, when, "S", 11, "Summary") + ",\"SUMMARY\":[" + s + "],\"id\":1}";
}

std::string WarnStatusReply(const MinerData &m, int64_t when)
{
    // maxtemp takes the hottest of the four summary temperatures, not the board temperatures, plus
    // heat.
    double hottest = m.temps[0];
    for (double t : m.temps)
        hottest = t > hottest ? t : hottest;
    std::string warn = "{\"warnsafelow\":" + std::to_string(m.safeLow) +
                       ",\"warnsafehigh\":" + std::to_string(m.safeHigh) +
                       ",\"maxtemp\":" + Fixed(hottest + m.heat, 1) +
                       ",\"powerconsumption\":" + std::to_string(m.powerConsumption) + "}";
    return "{" + StatusArray(m, when, "S", 70, "Warn status") + ",\"WARN\":[" + warn + "],\"id\":1}";
}

std::string PoolsReply(const MinerData &m, int64_t when)
{
    // The pools as the last code-7 text set them; a miner fresh from the factory has one.
    struct Pool {
        std::string url, user;
    };
    std::vector<Pool> pools;
    std::string_view text = m.poolText;
    // Parsed pools, when present, are used as they are and pos starts at the end so the scan below
    // finds nothing; otherwise the raw text is scanned.
    size_t pos = m.parsedPools.empty() ? 0 : text.size();
    for (const auto &parsed : m.parsedPools)
        pools.push_back({parsed[0], parsed[1]});
    // Finds each "url":" and the next "user":" after it, taking each value up to the next quote
    // verbatim, escapes included. Example: {"url":"a","user":"b"} yields one pool a/b. The search
    // resumes after the user value and stops when any part is missing.
    while (true) {
        size_t u = text.find("\"url\":\"", pos);
        if (u == std::string_view::npos)
            break;
        size_t ue = text.find('"', u + 7);
        size_t w = text.find("\"user\":\"", ue);
        if (ue == std::string_view::npos || w == std::string_view::npos)
            break;
        size_t we = text.find('"', w + 8);
        if (we == std::string_view::npos)
            break;
        pools.push_back(
            {std::string(text.substr(u + 7, ue - u - 7)), std::string(text.substr(w + 8, we - w - 8))});
        pos = we;
    }
    // An empty text adds the factory pool after any parsed pools; a non-empty text that yields no
    // pool gives "0 Pool(s)".
    if (m.poolText.empty())
        pools.push_back({"stratum+tcp://pool.example.invalid:3333", "farm.default"});
    std::string list;
    int index = 0;
    for (const Pool &p : pools) {
        // A pool with an empty URL is dropped and takes no index, so POOL and Priority stay
        // consecutive from 0.
        if (p.url.empty())
            continue;
        if (!list.empty())
            list += ",";
        list += "{\"POOL\":" + std::to_string(index) + ",\"URL\":" + Quoted(p.url) +
                ",\"Status\":\"Alive\",\"Priority\":" + std::to_string(index) +
                ",\"User\":" + Quoted(p.user) + "}";
        ++index;
    }
    return "{" + StatusArray(m, when, "S", 7, std::to_string(index) + " Pool(s)") + ",\"POOLS\":[" + list +
           "],\"id\":1}";
}

// Carries only the STATUS array and the id, with the caller's status, code and message.
std::string StatusOnlyReply(const MinerData &m, int64_t when, const char *status, int code,
                            const std::string &msg)
{
    return "{" + StatusArray(m, when, status, code, msg) + ",\"id\":1}";
}

} // namespace minersim
