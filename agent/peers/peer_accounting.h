#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/peers/peer_day_store.h"
#include "agent/traffic/traffic_store.h"
#include "common/event_log.h"
#include "platform/file_server.h"

// Days of per-user and per-client traffic kept by default, and at most.
inline constexpr int kDefaultPeerKeepDays = 400;
// At most: a day's record holds two tables of up to kMostPeerRecordBytes, and
// the file must stay within the profile layer's 64 MiB.
inline constexpr int kMostPeerKeepDays = 450;

// Credits each sample's bytes per user and per client to the local date's
// tables and keeps them by day. A sample that moved nothing writes nothing.
class PeerAccounting {
 public:
  // Dates are the day file's (calendar's DayKey); days older than keepDays
  // before today are pruned when a day begins.
  PeerAccounting(const PeerDayStore& store, const TrafficStore& calendar,
                 platform::FileServer& server, EventLog& log, int keepDays)
      : store_(store), calendar_(calendar), server_(server), log_(log), keepDays_(keepDays) {}

  void Sample(int64_t now);

  // Today's users, the largest count of them first and the rest added up in
  // kOtherRow, which is there whenever count is above 0.
  std::vector<PeerRow> TopUsers(size_t count) const;

 private:
  // Loads the date's tables, kept from an earlier run of the day, and prunes.
  void BeginDay(int64_t now, const std::string& dayKey);

  const PeerDayStore& store_;
  const TrafficStore& calendar_;
  platform::FileServer& server_;
  EventLog& log_;
  const int keepDays_;
  std::string dayKey_;  // the date the tables hold; empty before the first take
  PeerDay day_;
  bool unavailableLogged_ = false;
};
