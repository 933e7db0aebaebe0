#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/traffic_pair.h"

// Rows that stand for no user or client of their own; stored as they are,
// while every real name is stored escaped, so neither can be taken for the other.
inline constexpr const char* kUnattributedRow = "(unattributed)";
inline constexpr const char* kOtherRow = "(other)";

// At most this many rows per table, so that one day of a server with many
// users stays one bounded record; further names go to kOtherRow.
inline constexpr size_t kMostPeerRows = 1000;
// And at most this many bytes of record, however long the names.
inline constexpr size_t kMostPeerRecordBytes = 64 * 1024;

// Bytes moved per user (or per client), by name.
using PeerTable = std::map<std::string, TrafficPair>;

struct PeerRow {
  std::string name;
  TrafficPair traffic;
};

// Adds the traffic to the name's row, or to kOtherRow when the table is full.
void AddToTable(PeerTable& table, const std::string& name, TrafficPair traffic);

// "name,sent,received" rows separated by blanks, names escaped as %XX.
// Rows that do not fit kMostPeerRecordBytes, the smallest first, go to kOtherRow.
std::string EncodePeerTable(const PeerTable& table);
// The rows of a record; a row that cannot be read is left out.
PeerTable DecodePeerTable(std::string_view record);

// Largest total first, names in order among equals.
std::vector<PeerRow> LargestFirst(const PeerTable& table);
