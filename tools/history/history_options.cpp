/*
 * Turns the command's arguments into HistoryOptions in a single left-to-right pass, where each
 * flag that takes a value consumes it by advancing the shared index i. The view flags exclude one
 * another, and --alert starts an AlertOptions that later --warn and --crit fill in. Once the loop
 * ends, checks that span several flags reject conflicting sources, reversed dates and alert limits
 * that are missing or out of order. AsksForAlert scans the raw arguments without parsing them, so
 * a caller can report even a parse failure in the alert format.
 */
#include "history_options.h"

#include <map>

#include "agent/metrics/date_range.h"
#include "byte_units.h"
#include "text/ascii.h"

const char* const kHistoryUsage =
    "usage: QuorvelHistory [--dir PATH | --url URL] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "                      [--json] [--hours | --days | --months | --years | --top [N] |\n"
    "                      --users | --clients]\n"
    "       QuorvelHistory [--dir PATH | --url URL] --alert day|month|year [LIMIT]\n"
    "                      [--warn LIMIT] [--crit LIMIT]\n"
    "  Prints the traffic the agent kept in its data files.\n"
    "  --dir PATH     the agent's directory, where its data files lie\n"
    "  --url URL      the agent's HTTP endpoint, http://HOST:PORT, read instead\n"
    "  --hours        the hours of the last day kept\n"
    "  --days         each day (default: the last 30)\n"
    "  --months       each month (default: the last 12)\n"
    "  --years        each year (default: all)\n"
    "  --top [N]      the N largest days (default 10; of all days)\n"
    "  --users        each user's bytes over the dates, largest first (default:\n"
    "                 the last 30 days)\n"
    "  --clients      the same for each client address\n"
    "  --from, --to   the first and last date to show\n"
    "  --json         JSON instead of a table\n"
    "  --alert        checks the bytes sent and received in this day, month or year\n"
    "                 against limits such as 2TB or 1.5 GB (B, kB, MB, GB, TB: steps\n"
    "                 of 1000); LIMIT is the critical one. Prints one line; exits 0 OK,\n"
    "                 1 WARNING (at or above --warn), 2 CRITICAL (at or above the\n"
    "                 critical limit), 3 UNKNOWN (unreadable file or bad argument)\n";

namespace {

// Only these exact spellings select a view; anything else falls through to the other branches.
const std::map<std::string, HistoryView> kViews = {
    {"--hours", HistoryView::kHours},    {"--days", HistoryView::kDays},
    {"--months", HistoryView::kMonths},  {"--years", HistoryView::kYears},
    {"--top", HistoryView::kTop},        {"--users", HistoryView::kUsers},
    {"--clients", HistoryView::kClients}};

// Periods match only in lower case, so "Month" is rejected.
const std::map<std::string, AlertPeriod> kPeriods = {
    {"day", AlertPeriod::kDay}, {"month", AlertPeriod::kMonth}, {"year", AlertPeriod::kYear}};

// Allowing at most six digits keeps std::stoul well inside its range. A longer digit string after
// --top is not taken as its count, so the next pass reports it as an unknown argument.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (!text::IsDigit(c)) return false;
  return true;
}

}  // namespace

bool AsksForAlert(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--alert" || argument == "--warn" || argument == "--crit") return true;
  return false;
}

platform::Result<HistoryOptions, std::string> ParseHistoryOptions(
    const std::vector<std::string>& arguments) {
  HistoryOptions options;
  bool viewGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasNext = i + 1 < arguments.size();
    // Reads the next argument as a byte limit into the given field, advancing the loop's i through
    // the reference capture. It returns the error text, or none on success, so the caller can
    // return the text straight away.
    auto limit = [&](std::optional<int64_t>& into) -> std::optional<std::string> {
      if (!hasNext) return argument + " needs a limit such as 2TB or 500 GB";
      std::optional<int64_t> bytes = ParseByteLimit(arguments[++i]);
      if (!bytes) return "not a limit: " + arguments[i] + " (write it as 2TB or 500 GB)";
      into = *bytes;
      return std::nullopt;
    };
    // Help does not end parsing, so an unknown argument after it still fails.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (auto view = kViews.find(argument); view != kViews.end()) {
      if (viewGiven)
        return std::string(
            "only one of --hours, --days, --months, --years, --top, --users, --clients");
      viewGiven = true;
      options.view = view->second;
      // The count is optional: in "--top 20" the 20 is consumed, but in "--top --json" only the
      // flag is.
      if (view->second == HistoryView::kTop && hasNext && AllDigits(arguments[i + 1]))
        options.top = std::stoul(arguments[++i]);
    } else if (argument == "--dir") {
      if (!hasNext) return std::string("--dir needs the agent's directory");
      options.directory = arguments[++i];
    } else if (argument == "--url") {
      if (!hasNext) return std::string("--url needs the agent's http://HOST:PORT");
      platform::Result<AgentUrl, std::string> url = ParseAgentUrl(arguments[++i]);
      if (!url) return url.error();
      options.url = *url;
    } else if (argument == "--from" || argument == "--to") {
      // When this is the last argument, no date is consumed and the same message applies.
      std::optional<int64_t> day = hasNext ? ParseDate(arguments[++i]) : std::nullopt;
      if (!day) return argument + " needs a date YYYY-MM-DD from 1970 on";
      (argument == "--from" ? options.from : options.to) = day;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--alert") {
      auto period = hasNext ? kPeriods.find(arguments[++i]) : kPeriods.end();
      if (period == kPeriods.end())
        return std::string("--alert needs a period: day, month or year");
      // A repeated --alert starts over and drops any limits set after the earlier one.
      options.alert = AlertOptions{period->second, std::nullopt, std::nullopt};
      // The critical LIMIT right after the period is optional and is taken only if the next
      // argument does not start with "--", as in "--alert month 2TB". hasNext was computed before
      // the period was consumed, so it is set again here for the lambda.
      if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) {
        hasNext = true;
        if (std::optional<std::string> wrong = limit(options.alert->crit)) return *wrong;
      }
    } else if (argument == "--warn" || argument == "--crit") {
      if (!options.alert) return argument + " comes after --alert PERIOD";
      // A later --crit overwrites the LIMIT given after the period.
      if (std::optional<std::string> wrong =
              limit(argument == "--warn" ? options.alert->warn : options.alert->crit))
        return *wrong;
    } else {
      return "unknown argument: " + argument;
    }
  }
  // These checks wait until every argument is read, so the order of the flags does not matter.
  if (options.url && options.directory) return std::string("only one of --dir and --url");
  if (options.from && options.to && *options.to < *options.from)
    return std::string("--to comes before --from");
  if (options.alert) {
    const AlertOptions& alert = *options.alert;
    if (!alert.warn && !alert.crit) return std::string("--alert needs a limit");
    // Equal limits are accepted; the alert then reports CRITICAL once that total is reached.
    if (alert.warn && alert.crit && *alert.warn > *alert.crit)
      return std::string("the warning limit is above the critical one");
  }
  return options;
}
