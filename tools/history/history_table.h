#pragma once

#include <string>
#include <vector>

#include "common/traffic_pair.h"

// One line of a history table: a period (an hour, date, month or year) or a name.
struct HistoryRow {
  std::string label;
  TrafficPair traffic;
};

struct HistoryTable {
  std::string view;    // "hours", "days", "months", "years", "top", "users", "clients"
  std::string column;  // the label column's heading
  std::string from;    // the dates the table covers, YYYY-MM-DD
  std::string to;
  std::vector<HistoryRow> rows;
};

// Aligned for a terminal: label (names escaped), sent, received, total and a
// bar of '#' scaled to the largest total, then a line of the sums.
std::string TableText(const HistoryTable& table);

// {"view","from","to","rows":[{"label","sent","received","total"}],"sent","received","total"}
std::string TableJson(const HistoryTable& table);
