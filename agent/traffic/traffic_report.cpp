#include "traffic_report.h"

#include <optional>
#include <vector>

#include "agent/traffic/period_totals.h"
#include "agent/traffic/report_lines.h"

// One listing, so every pass of the idle limit sees the same sessions.
std::string TrafficReport::ActiveUsers() {
  std::optional<std::vector<platform::Session>> sessions = server_.ListSessions();
  if (!sessions) return "";
  return SessionsText(*sessions);
}

void TrafficReport::TenSecondLine(TrafficPair current, TrafficPair previous) {
  std::string users;
  // Listing costs the server work; nobody would see it without a reader.
  if (current != previous && console_.Attached()) users = ActiveUsers();
  console_.Write(TenSecondText((current - previous).sent, users).c_str());
}

void TrafficReport::ReadErrorLine(int32_t number, platform::CounterRead result) {
  console_.Write(ReadErrorText(number, result).c_str());
}

void TrafficReport::Full(int64_t now) {
  if (console_.Attached()) {
    if (std::optional<std::vector<platform::OpenFile>> files = server_.ListOpenFiles()) {
      std::string lines = OpenFilesText(*files);
      if (!lines.empty()) console_.Write(lines.c_str());
    }
  }
  for (const std::string& line : HeaderLines()) console_.Write(line.c_str());
  for (Period period : {Period::kMonth, Period::kWeek, Period::kDay, Period::kHour})
    console_.Write(PeriodText(period, PeriodTotals(store_, period, now)).c_str());
}
