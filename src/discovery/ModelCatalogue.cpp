/*
 * Maps a miner's model text and chip count to a hash-rate floor, grades a miner that passed aging,
 * spots unreadable models, and reads the two TD-1-Lowest values from the settings file.
 * ModelCatalogue_Match walks the constant kCatalogue table in order and returns the first row
 * whose test holds, with that row's configured floor. ModelCatalogue_Grade keeps its own ordered
 * chain of tests, separate from the table. Outside ModelCatalogue_Grade, it uses either the
 * caller's threshold, one of the values from ReadTdOneLowest, or fixed J3 limits. No state is
 * shared between calls.
 */
#include "discovery/ModelCatalogue.h"

#include <cmath>
#include <initializer_list>

#include "core/IniFile.h"
#include "core/SettingsStore.h"

namespace {

// Case-sensitive substring test; an empty part always counts as found.
bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// An empty list of parts gives false.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts) {
        if (Contains(text, part))
            return true;
    }
    return false;
}

// Only A to Z are folded, so bytes outside ASCII, such as those of the Chinese model text, must
// match exactly.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One catalogue row: the test on the model text, the floor setting it selects, and
// whether the floor is scaled for boards with 58 chips or more.
struct Entry {
    // maxChips matters only to the QR-J1 and QR-J2 rows that demand exactly 57 chips.
    bool (*matches)(std::string_view type, int maxChips);
    // Index into the floors array passed to ModelCatalogue_Match.
    int floor;
    bool scaledForMoreChips;
};

// The order is the rule: several models contain the names of others ("QR-J1Max"
// contains "QR-J1", "A1Max" contains "A1"), so the first test that holds decides.
const Entry kCatalogue[] = {
    {[](std::string_view t, int) { return Contains(t, "A1Max"); }, Floor::QRA1MAX, false},
    {[](std::string_view t, int) { return EqualsIgnoringCase(t, "VT23"); }, Floor::VT23, false},
    {[](std::string_view t, int) { return EqualsIgnoringCase(t, "QR4D+"); }, Floor::QR4DPLUS, false},
    {[](std::string_view t, int c) { return Contains(t, "QR-J1") && c == 57; }, Floor::QR4DPLUS, false},
    {[](std::string_view t, int) { return EqualsIgnoringCase(t, "QR4D"); }, Floor::QR4D, false},
    {[](std::string_view t, int c) { return Contains(t, "QR-J2") && c == 57; }, Floor::QR4D, false},
    {[](std::string_view t, int) { return Contains(t, "A1") && !Contains(t, "+"); }, Floor::F7301, false},
    {[](std::string_view t, int) { return Contains(t, "W1") || EqualsIgnoringCase(t, "QR-E1"); },
     Floor::F7302, false},
    {[](std::string_view t, int) { return Contains(t, "Y1") || EqualsIgnoringCase(t, "VT-G1"); },
     Floor::F7333, false},
    {[](std::string_view t, int) { return Contains(t, "F1") && Contains(t, "QR-F1Max"); }, Floor::QRF1MAX,
     false},
    {[](std::string_view t, int) { return Contains(t, "F1"); }, Floor::F7304, false},
    {[](std::string_view t, int) { return Contains(t, "A1") && Contains(t, "+"); }, Floor::QRA1PLUS, false},
    {[](std::string_view t, int) {
         // This row comes before the plain "QR-J1" row below, so "QR-J1Max" is priced here and not
         // as QR-J1.
         return ContainsAny(t, {"QR4DPMax", "QR-J1Max"});
     },
     Floor::QRJ1MAX, false},
    {[](std::string_view t, int) {
         // A QR-J1 with exactly 57 chips was taken by the fourth row; every other chip count lands
         // here, with its floor scaled from 58 chips up.
         return ContainsAny(t, {"QR4DP+", "QR-J1"});
     },
     Floor::QR4DPP, true},
    {[](std::string_view t, int) {
         return ContainsAny(t, {"QR4DX+", "QR-J2"});
     },
     Floor::QR4DXP, true},
    {[](std::string_view t, int) { return Contains(t, "QR-E1Max"); }, Floor::QRE1MAX, false},
    {[](std::string_view t, int) { return Contains(t, "QR-G1Max"); }, Floor::QRG1MAX, false},
    {[](std::string_view t, int) { return Contains(t, "QR-P1"); }, Floor::QRP1, false},
    {[](std::string_view t, int) { return Contains(t, "U1Max"); }, Floor::U1MAX, false},
    {[](std::string_view t, int) { return Contains(t, "QR-E3Max"); }, Floor::QRE3MAX, false},
    {[](std::string_view t, int) { return Contains(t, "QR-A3Max"); }, Floor::QRA3MAX, false},
    {[](std::string_view t, int) {
         // Placed ahead of the "QR-A3" row, so "QR-A3Mini" gets the Mini floor.
         return ContainsAny(t, {"A3Mini", "A3-Mini"});
     },
     Floor::QRA3MINI, false},
    {[](std::string_view t, int) {
         return ContainsAny(t, {"E3Mini", "E3-Mini"});
     },
     Floor::QRE3MINI, false},
    {[](std::string_view t, int) { return Contains(t, "QR-A3"); }, Floor::QRA3, false},
    {[](std::string_view t, int) { return Contains(t, "QR-E3"); }, Floor::QRE3, false},
    {[](std::string_view t, int) { return Contains(t, "QR-J3"); }, Floor::QRJ3, false},
    {[](std::string_view t, int) { return Contains(t, "QR-AJMax"); }, Floor::QRAJMAX, false},
    {[](std::string_view t, int) { return Contains(t, "QR-P3L"); }, Floor::QRP3L, false},
    {[](std::string_view t, int) { return Contains(t, "QR-P3"); }, Floor::QRP3, false},
    {[](std::string_view t, int) {
         // Only texts without "QR-J3" reach this row, since that earlier row takes them first.
         return ContainsAny(t, {"J3Mini", "J3-Mini"});
     },
     Floor::QRJ3MINI, false},
    {[](std::string_view t, int) {
         return ContainsAny(t, {"AJMini", "AJ-Mini"});
     },
     Floor::QRAJMINI, false},
};

// The floor setting is meant for the smaller board; a board of 58 chips or more is held
// to a floor larger by the ratio of the two nominal rates, 6.8 to 6.2.
constexpr double kMoreChipsScale = 6.8 / 6.2;

// A rate equal to the threshold still grades TD-1.
std::string GradeAgainstThreshold(double hashRate, double threshold)
{
    return hashRate < threshold ? "TD-2" : "TD-1";
}

// Strict comparisons: 18620 gives TD-2, 18000 gives TD-2, 15680 gives TD-5.
std::string GradeByJ3Limits(double hashRate)
{
    if (hashRate > 18620)
        return "TD-1";
    if (hashRate > 17640)
        return "TD-2";
    if (hashRate > 16660)
        return "TD-3";
    if (hashRate > 15680)
        return "TD-4";
    return "TD-5";
}

} // namespace

// Sizes are compared in bytes before any folding, so texts of different byte length never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

CatalogueMatch ModelCatalogue_Match(std::string_view devType, int maxChips,
                                    const std::array<float, kFloorCount> &floors)
{
    // Counts every row tried, so the returned entry is the matching row's 0-based position.
    int index = 0;
    for (const Entry &entry : kCatalogue) {
        if (entry.matches(devType, maxChips)) {
            // The configured floor is a float, widened here to double.
            double value = floors[static_cast<size_t>(entry.floor)];
            // A floor beyond the range of a setting (1e39 in a hand-edited file reads as
            // infinity) is unreadable, and unreadable numbers read as 0: it must not judge
            // every miner of the model low.
            if (!std::isfinite(value))
                value = 0;
            // For example, a floor of 6200 on a 60-chip board becomes 6200 × 6.8 / 6.2 = 6800; a
            // 57-chip board keeps 6200.
            if (entry.scaledForMoreChips && maxChips >= 58)
                value = value * kMoreChipsScale;
            return {index, entry.floor, value};
        }
        ++index;
    }
    // No row matched: entry and floor stay -1, and the value is kUnknownModelFloor.
    return {};
}

// Tests run in their own order; only F1Max and QR-G1Max models use the TD-1-Lowest values instead
// of the threshold.
std::string ModelCatalogue_Grade(std::string_view t, int maxChips, double hashRate, double threshold,
                                 const TdOneLowest &lowest)
{
    auto f = [&] { return GradeAgainstThreshold(hashRate, threshold); };
    if (Contains(t, "A1Max"))
        return f();
    if (Contains(t, "A1") && !Contains(t, "+"))
        return f();
    if (Contains(t, "W1") || EqualsIgnoringCase(t, "QR-E1"))
        return f();
    if (Contains(t, "Y1") || EqualsIgnoringCase(t, "VT-G1"))
        return f();
    // F1 text with "F1Max" in it is graded against the F1Max lowest value; any other F1 text uses
    // the threshold.
    if (Contains(t, "F1"))
        return Contains(t, "F1Max") ? GradeAgainstThreshold(hashRate, lowest.f1Max) : f();
    if (Contains(t, "A1") && Contains(t, "+"))
        return f();
    // The only test that looks at the chip count.
    if ((Contains(t, "QR-J1") || Contains(t, "QR-J2")) && maxChips == 57)
        return f();
    if (ContainsAny(t, {"QR4DPMax", "QR-J1Max", "QR4DP+", "QR-J1", "QR4DX+", "QR-J2", "QR-E1Max"}))
        return f();
    if (Contains(t, "QR-G1Max"))
        return GradeAgainstThreshold(hashRate, lowest.g1Max);
    if (ContainsAny(t, {"QR-P1", "U1Max", "A3Max", "E3Max", "A3Mini", "A3-Mini", "E3Mini", "E3-Mini", "A3",
                        "E3", "AJMax"}))
        return f();
    // "J3Mini" models land here too, ahead of the rule below: they share the J3 limits.
    if (Contains(t, "J3"))
        return GradeByJ3Limits(hashRate);
    if (ContainsAny(t, {"QR-P3L", "QR-P3", "AJMini", "AJ-Mini", "J3Mini", "J3-Mini"}))
        return f();
    // Text that matches none of the tests gets the top grade.
    return "TD-1";
}

bool ModelCatalogue_IsUnrecognised(std::string_view devType)
{
    // The Chinese form must be the whole text; the English form may appear anywhere in it, with
    // its case as written.
    return EqualsIgnoringCase(devType, "未知型号") || Contains(devType, "UnKnown Type");
}

TdOneLowest ReadTdOneLowest(const IniFile &ini)
{
    // One read of the file for both keys.
    IniDocument doc = ini.Read();
    // Both fields are overwritten below, so the struct defaults of 58 and 2000 do not reach the
    // result.
    TdOneLowest lowest;
    lowest.g1Max = doc.GetAtof(IniKey::kG1Max, IniKey::kLowest, kDefaultG1MaxLowest, kLowestBuffer);
    lowest.f1Max = doc.GetAtof(IniKey::kF1Max, IniKey::kLowest, kDefaultF1MaxLowest, kLowestBuffer);
    return lowest;
}
