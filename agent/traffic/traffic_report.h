#pragma once

#include <cstdint>
#include <string>

#include "agent/console/console.h"
#include "agent/traffic/traffic_store.h"
#include "common/traffic_pair.h"
#include "platform/file_server.h"

// The text a console sees: the full report, the 10-second line and its error
// form, each line in one write. Figures come from the store, the lists from
// the file server, the text from report_lines.h.
class TrafficReport {
 public:
  TrafficReport(Console& console, const TrafficStore& store, platform::FileServer& server)
      : console_(console), store_(store), server_(server) {}

  // The bytes sent since the previous sample, and the active users when any
  // counter moved.
  void TenSecondLine(TrafficPair current, TrafficPair previous);

  // In place of the 10-second line when the counters could not be read.
  void ReadErrorLine(int32_t number, platform::CounterRead result);

  // The open files, the headers and the current and four previous months,
  // weeks, days and hours of local now.
  void Full(int64_t now);

 private:
  std::string ActiveUsers();

  Console& console_;
  const TrafficStore& store_;
  platform::FileServer& server_;
};
