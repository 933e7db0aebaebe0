#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_url.h"
#include "platform/result.h"

enum class HistoryView { kHours, kDays, kMonths, kYears, kTop, kUsers, kClients };

// The current local period an alert adds up.
enum class AlertPeriod { kDay, kMonth, kYear };

struct AlertOptions {
  AlertPeriod period = AlertPeriod::kMonth;
  std::optional<int64_t> warn;  // bytes sent and received together
  std::optional<int64_t> crit;
};

struct HistoryOptions {
  bool help = false;
  HistoryView view = HistoryView::kDays;
  std::optional<std::string> directory;
  std::optional<AgentUrl> url;  // the agent's pages instead of its files
  std::optional<int64_t> from;  // days since 1970-01-01
  std::optional<int64_t> to;
  size_t top = 10;
  bool json = false;
  std::optional<AlertOptions> alert;
};

// The options of the arguments (the program's name left out), or what is
// wrong with them.
platform::Result<HistoryOptions, std::string> ParseHistoryOptions(
    const std::vector<std::string>& arguments);

// Whether the arguments ask for an alert, parsed or not: its failures have a
// code of their own.
bool AsksForAlert(const std::vector<std::string>& arguments);

extern const char* const kHistoryUsage;
