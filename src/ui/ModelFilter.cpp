/*
 * Builds the model filter's entries in display order: six base models, then the QR series, then
 * "ALL". Only kFullToolType inserts QR4D+ and QR4D before the QR series and four Max/P1 models
 * after it.
 */
#include "ui/ModelFilter.h"

#include "core/LiveSettings.h"

std::vector<std::string> ModelFilterEntries(int toolType)
{
    const bool full = toolType == kFullToolType;
    std::vector<std::string> entries{"ZN", "PHX", "PHX6R", "PHX7R", "VT23C", "VT23"};
    if (full)
        entries.insert(entries.end(), {"QR4D+", "QR4D"});
    entries.insert(entries.end(), {"QR-A1", "QR-A1+", "QR-E1", "VT-G1", "QR-F1", "QR-E1Max", "QR-J1", "QR-J2",
                                   "QR-E3", "QR-E3Max", "QR-A3", "QR-A3Max"});
    if (full)
        entries.insert(entries.end(), {"QR-G1Max", "QR-F1Max", "QR-J1Max", "QR-P1"});
    entries.push_back("ALL");
    return entries;
}
