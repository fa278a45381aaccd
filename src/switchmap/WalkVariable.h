#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/LiveSettings.h"

// What one returned forwarding-table variable says, read from the library's printed form
// "OID = TYPE: value" (for example
// "iso.3.6.1.2.1.17.7.1.2.2.1.2.1.0.18.52.86.120.154 = INTEGER: 17"). Pure functions of
// their input; callable from any thread.

// The printer's buffer: a longer text is not a port variable.
constexpr std::size_t kWalkPrintBuffer = 10240;

struct WalkVariable {
    std::string port; // the value after the first ":", blanks trimmed
    std::string mac;  // the last six OID components as 12 uppercase hex digits
};

// The port and MAC of a printed variable, or nullopt when the text says nothing that may
// be matched: no "=", a value without ":", an empty port, port 48 (the uplink, never
// matched), or an OID whose last six components are not six bytes. An OID of fewer than
// seven components has an empty MAC. The text may hold anything; it is read within its
// bounds and at most kWalkPrintBuffer bytes of it.
std::optional<WalkVariable> InterpretWalkVariable(std::string_view printed);

// Gives every entry of one switch group whose port equals the variable's port exactly
// (as text: "5" is not "05") the variable's MAC. A later variable for the same port
// overwrites an earlier one. Returns how many entries it wrote.
std::size_t MatchWalkVariable(const WalkVariable &variable, std::span<SwitchPortEntry> group);
