#pragma once

class IniFile;

#include <array>
#include <string>
#include <string_view>

#include "core/LiveSettings.h"

// The ordered model-to-floor table and the grading rules. Both read only the "DevType"
// text and the largest chip count of a row; the first test that holds decides.
// Pure functions, callable from any thread.

// Floor of a model that matches no entry: above any real hash rate, so such a row is
// always low.
constexpr double kUnknownModelFloor = 549755813888.0; // 2^39 GH/s

struct CatalogueMatch {
    int entry = -1;                    // 0-based row of the catalogue, -1 when none matched
    int floor = -1;                    // Floor:: index of the setting used, -1 for the fixed floor
    double value = kUnknownModelFloor; // the floor in GH/s
};

// Chooses the hash-rate floor of a model from the catalogue and the configured floors.
CatalogueMatch ModelCatalogue_Match(std::string_view devType, int maxChips,
                                    const std::array<float, kFloorCount> &floors);

// The two TD-1-Lowest values of sections G1Max and F1Max.
struct TdOneLowest {
    double g1Max = 58.0;
    double f1Max = 2000.0;
};

// Reads both values from config.ini, as the evaluation uses them.
TdOneLowest ReadTdOneLowest(const IniFile &ini);

// The grade "TD-1" (best) to "TD-5" of a miner that passed aging. threshold is the
// grading threshold derived from its floor.
std::string ModelCatalogue_Grade(std::string_view devType, int maxChips, double hashRate, double threshold,
                                 const TdOneLowest &lowest);

// True when "DevType" marks a miner whose model could not be read ("UnKnown Type" or
// its Chinese twin).
bool ModelCatalogue_IsUnrecognised(std::string_view devType);

// Whole-text comparison that ignores ASCII case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
