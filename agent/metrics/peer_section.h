#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/peers/peer_table.h"

// At most this many rows per table of the traffic page.
inline constexpr size_t kPageRows = 10;

// A table of the largest rows, their share of the bytes (sent and received)
// and how many there were in all; without showNames only the count and the
// totals. noun names the rows ("users", "clients").
void AppendPeerTable(std::string& out, std::string_view caption, std::string_view noun,
                     const PeerTable& table, bool showNames);
