/*
 * Holds the table of hash-rate floors in Floor enum order, and gives access to it. Each entry has
 * an INI key, a default kept as text, dialog labels and a full-variant-only flag. GetFloorInfo
 * checks the index before reading the table. The LiveSettings constructor parses every default
 * with ParseAtof, so the same string serves as the INI default and as the starting value in
 * memory.
 */
#include "core/LiveSettings.h"

#include <stdexcept>

#include "core/IniFile.h"
#include "core/SettingsStore.h"

namespace {

// In the order of the settings dialog; three keys carry another model's name than their
// label (QR4DPP holds QRJ1, QR4DXP holds QRJ2, 7333 holds 7303) and must stay so, because
// existing config.ini files hold the floors under these keys.
constexpr FloorInfo kFloors[kFloorCount] = {
    {"HASHRATEVT23", "30000", "VT23LowestH", "VT23算力下限", false},
    {"HASHRATEQR4D", "4000", "QR4DLowestH", "QR4D算力下限", true},
    {"HASHRATEQR4DPLUS", "6000", "QR4DPLowestH", "QR4DP算力下限", true},
    {"HASHRATE7301", "5000", "7301LowestH", "7301算力下限", false},
    {"HASHRATE7302", "6200", "7302LowestH", "7302算力下限", false},
    {"HASHRATE7333", "18", "7303LowestH", "7303算力下限", false},
    {"HASHRATE7304", "1200", "7304LowestH", "7304算力下限", false},
    {"HASHRATEQRA1PLUS", "12800", "QRA1+LowestH", "QRA1+算力下限", false},
    {"HASHRATEQR4DPP", "5580", "QRJ1LowestH", "QRJ1算力下限", false},
    {"HASHRATEQR4DXP", "3780", "QRJ2LowestH", "QRJ2算力下限", false},
    {"HASHRATEQRE1MAX", "9100", "QRE1MaxLowestH", "QRE1Max算力下限", false},
    {"HASHRATEQRF1MAX", "1800", "F1MaxLowestH", "F1Max算力下限", true},
    {"HASHRATEQRG1MAX", "55", "G1MaxLowestH", "G1Max算力下限", true},
    {"HASHRATEQRJ1MAX", "11200", "J1MaxLowestH", "J1Max算力下限", false},
    {"HASHRATEQRP1", "1260", "QRP1LowestH", "QRP1算力下限", true},
    {"HASHRATEU1MAX", "50", "U1MaxLowestH", "U1Max算力下限", false},
    {"HASHRATEQRA1MAX", "29000", "A1MaxLowestH", "A1Max算力下限", false},
    {"HASHRATEQRE3", "22500", "QRE3LowestH", "QRE3算力下限", false},
    {"HASHRATEQRA3", "63000", "QRA3LowestH", "QRA3算力下限", false},
    {"HASHRATEQRE3MAX", "26500", "QRE3MAXLowestH", "QRE3MAX算力下限", false},
    {"HASHRATEQRA3MAX", "74000", "QRA3MAXLowestH", "QRA3MAX算力下限", false},
    {"HASHRATEQRA3MINI", "4500", "A3MiniLowestH", "A3Mini算力下限", false},
    {"HASHRATEQRE3MINI", "1800", "E3MiniLowestH", "E3Mini算力下限", false},
    {"HASHRATEQRAJMAX", "9450", "AJMaxLowestH", "QRAJMax算力下限", false},
    {"HASHRATEQRJ3", "14700", "QRJ3LowestH", "QRJ3算力下限", false},
    {"HASHRATEQRP3", "0", "QRP3LowestH", "QRP3算力下限", false},
    {"HASHRATEQRP3L", "0", "QRP3LLowestH", "QRP3L算力下限", false},
    {"HASHRATEQRAJMINI", "0", "AJMiniLowestH", "AJMini算力下限", false},
    {"HASHRATEQRJ3MINI", "0", "J3MiniLowestH", "J3Mini算力下限", false},
};

} // namespace

const FloorInfo &GetFloorInfo(int floor)
{
    // Valid indices run from 0 to kFloorCount - 1, that is 0 to 28. Any other index throws
    // std::out_of_range instead of reading past the table.
    if (floor < 0 || floor >= kFloorCount)
        throw std::out_of_range("floor index");
    return kFloors[floor];
}

// mails starts at kDefaultMails and the other fields keep their member initialisers; floors,
// zeroed by {}, are filled here.
LiveSettings::LiveSettings() : mails(kDefaultMails)
{
    // Parses each default text in index order, e.g. index 0 (VT23) gets 30000.0f from "30000" and
    // QRP3 gets 0.0f from "0".
    for (int i = 0; i < kFloorCount; ++i)
        floors[static_cast<size_t>(i)] = static_cast<float>(ParseAtof(kFloors[i].defaultText));
}
