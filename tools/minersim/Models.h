#pragma once

// The model catalogue of the simulator and the per-miner data generated from it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "minersim/Farm.h"

namespace minersim {

struct ModelInfo {
    const char *name;
    int boards;        // boards a complete miner has
    int chips;         // chips per board, at or above the tool's chip floor
    double nominalGHs; // the whole miner, gigahashes per second
    const char *algorithm;
};

const std::vector<ModelInfo> &Catalogue();
const ModelInfo *FindModel(const std::string &name);

struct Board {
    int pga = 0;
    int chips = 0;
    double mhs = 0; // megahashes per second
    int pll = 0;
    long received = 0;
    long accepted = 0;
    long rejected = 0;
    long hwErrors = 0;
    std::string chainSn; // empty: the member is absent
    std::string badChips;
    double temperature = 0;
};

// Everything a simulated miner answers with; the loop owns one per miner.
struct MinerData {
    std::string address;
    std::string model;
    std::string algorithm;
    std::string name;
    std::string mac;
    std::string version;
    std::string powerType;
    std::string errorText;
    std::vector<Board> boards;
    double temps[4] = {0, 0, 0, 0};
    bool hasTemp1 = true;
    int voltage = 0; // tenths of a volt
    int voltageSet = 0;
    bool hasVoltageSet = true;
    std::string voltageSetText;
    int pwm[4] = {0, 0, 0, 0};
    int powerConsumption = 0;
    int64_t uptimeAtStart = 0; // seconds already running when the farm started
    int devOwner = 0;          // 0: "DevOwer" absent
    double hashFactor = 1.0;
    double heat = 0; // added to every temperature
    int safeLow = 0;
    int safeHigh = 0;
    std::string poolText;
    // The pools of the last code-7 text as a JSON reader sees them: url, user, pass of
    // each object; empty when the text did not parse.
    std::vector<std::array<std::string, 3>> parsedPools;
    std::string serial;
    std::string networkCommand;
    std::string logText;
    uint32_t logAnnounceExtra = 0; // the code-12 head announces this many bytes more than follow
};

MinerData GenerateMiner(const MinerSpec &spec, uint32_t seed);

// Reply texts of the JSON command port (each without the terminating NUL). Reals are
// written with a fixed number of decimals, integers without any, so a reader that tells
// the two apart sees them as a miner sends them.
std::string DevsReply(const MinerData &m, int64_t when);
std::string SummaryReply(const MinerData &m, int64_t elapsed, int64_t when);
std::string WarnStatusReply(const MinerData &m, int64_t when);
std::string PoolsReply(const MinerData &m, int64_t when);
std::string StatusOnlyReply(const MinerData &m, int64_t when, const char *status, int code,
                            const std::string &msg);

std::string DefaultMac(const std::string &address);

} // namespace minersim
