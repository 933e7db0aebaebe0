#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/peers/peer_table.h"

// At most this many rows per table of the traffic page.
inline constexpr size_t kPageRows = 10;

// A table of the largest rows' bytes, sent and received, and of all rows';
// the caption gets how many there were. Without showNames only the count and
// the totals.
void AppendPeerTable(std::string& out, std::string_view caption, const PeerTable& table,
                     bool showNames);
