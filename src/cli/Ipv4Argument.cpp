/*
 * Validates an IPv4 command-line argument with inet_pton and prints a usage-style message when
 * parsing fails.
 */
#include "cli/Ipv4Argument.h"

#include <cstdio>

#include <arpa/inet.h>

bool CheckIpv4Argument(const char *command, const std::string &text)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) == 1)
        return true;
    std::fprintf(stderr, "%s: %s is not an IPv4 address\n", command, text.c_str());
    return false;
}
