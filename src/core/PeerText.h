#pragma once

#include <string>
#include <string_view>

// A text field as a peer sent it (a miner's datagram or reply), made fit for a cell, a
// log line or a CSV row: read as GBK (or as UTF-8 when it is valid UTF-8 with non-ASCII
// bytes), with every control character removed, so a hostile peer cannot break a line
// or a row.
std::string PeerText(std::string_view bytes);
