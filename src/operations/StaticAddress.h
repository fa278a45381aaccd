#pragma once

#include <cstdint>
#include <string>

#include "operations/DeviceCommands.h"

// A miner's static network settings: four IPv4 values in host order (the first octet in
// the highest byte), as the IP setting dialog holds them.
struct StaticAddressValues {
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    uint32_t dns = 0;
};

// What the dialog proposes for a row: the row's address (0.0.0.0 when the cell is empty
// or no address), mask 255.255.0.0, the address with its last part replaced by 1, and
// DNS 114.114.114.114.
StaticAddressValues ProposeStaticAddress(const std::string &ipAddrCell);

std::string FormatIpv4(uint32_t value);
// A dotted IPv4 text to its host-order value; false for anything else.
bool ParseIpv4(const std::string &text, uint32_t &value);

// "/usr/local/sbin/setnetwork.sh" followed by the four values, each after a blank.
std::string StaticAddressCommand(const StaticAddressValues &values);

// Sends the command to the miner at its current address (code 4, 2 s connect); no
// reply is read, since the miner leaves that address. True when the request went out.
bool SetStaticAddress(const DeviceCommandContext &context, const std::string &currentAddress,
                      const StaticAddressValues &values);
