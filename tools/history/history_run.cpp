/*
 * Runs the command: it parses the arguments, takes today from the local clock, and then reads
 * either the agent's HTTP pages or its data files in the chosen directory. On the file path, the
 * day file must be readable and the hour file may be missing. The files are loaded through a
 * TrafficStore, any damage they show is reported, and the result is either an alert line or a
 * table. The user and client views also need the peer-day file. Every failure goes through Failed,
 * which picks the exit code and the output stream by whether an alert was asked for.
 */
#include "history_run.h"

#include <algorithm>

#include "agent/metrics/date_range.h"
#include "agent/peers/peer_day_store.h"
#include "agent/traffic/traffic_store.h"
#include "agent_history.h"
#include "byte_units.h"
#include "common/civil_date.h"
#include "history_options.h"
#include "history_query.h"

namespace {

// The status of an ordinary failure; alert failures use kUnknown instead.
constexpr int kExitFailed = 1;
constexpr int kDefaultDays = 30;
constexpr int kDefaultMonths = 12;

// The store logs only what its writes find; this command writes nothing.
class Unlogged final : public EventLog {
 public:
  void Log(std::string_view) override {}
};

// Monitoring plugins' codes.
enum AlertStatus { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// A directory written with backslashes is a Windows one.
std::string WithSeparator(std::string directory) {
  // An empty directory stays empty, so the file names are used as given. "C:\data" becomes
  // "C:\data\" and "/var/x" becomes "/var/x/".
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\')
    directory += directory.find('\\') != std::string::npos ? '\\' : '/';
  return directory;
}

int64_t FirstOfMonthsBack(int64_t day, int monthsBack) {
  CivilDate date = CivilFromDays(day);
  // Counts months from year 0, so the subtraction crosses year ends. From any day in month 3 of
  // year Y, with monthsBack 11, it gives (Y-1)*12+3, which is the first of month 4 of year Y-1:
  // twelve months that include the current one. A negative monthsBack moves forward, and PeriodOf
  // uses -1 to reach the first of the next month.
  int months = date.year * 12 + date.month - 1 - monthsBack;
  return DaysFromCivil(months / 12, months % 12 + 1, 1);
}

// The first and last date of the current period that holds the day.
std::pair<int64_t, int64_t> PeriodOf(AlertPeriod period, int64_t today) {
  CivilDate date = CivilFromDays(today);
  switch (period) {
    case AlertPeriod::kDay:
      return {today, today};
    case AlertPeriod::kMonth:
      // The last day of the month is the day before the first of the next one, which handles month
      // lengths and leap years.
      return {FirstOfMonthsBack(today, 0), FirstOfMonthsBack(today, -1) - 1};
    case AlertPeriod::kYear:
      break;
  }
  // The year case leaves the switch and ends here.
  return {DaysFromCivil(date.year, 1, 1), DaysFromCivil(date.year, 12, 31)};
}

std::string PeriodLabel(AlertPeriod period, int64_t today) {
  std::string date = DateText(today);
  switch (period) {
    case AlertPeriod::kDay:
      return "day " + date;
    case AlertPeriod::kMonth:
      // DateText gives "YYYY-MM-DD", so its first seven characters name the month and its first
      // four the year.
      return "month " + date.substr(0, 7);
    case AlertPeriod::kYear:
      break;
  }
  return "year " + date.substr(0, 4);
}

HistoryOutcome Alert(const AlertOptions& alert, const HistoryQuery& query, int64_t today) {
  auto [first, last] = PeriodOf(alert.period, today);
  TrafficPair sum;
  // Up to today: the dates after it are not yet.
  for (const HistoryRow& row : query.Days(first, std::min(last, today)).rows)
    sum = sum + row.traffic;
  int64_t total = AddWrapping(sum.sent, sum.received);
  AlertStatus status = kOk;
  if (alert.warn && total >= *alert.warn) status = kWarning;
  // Critical is checked after warning, so a total over both limits ends CRITICAL. Both comparisons
  // include equality.
  if (alert.crit && total >= *alert.crit) status = kCritical;
  // Indexed by status, which this function sets only to 0, 1 or 2.
  static const char* const kWords[] = {"OK", "WARNING", "CRITICAL"};
  // The performance data follows the monitoring-plugin form 'label'=value;warn;crit;min;. An
  // absent limit leaves its field empty: a total of 1500 with only a warning of 1000 gives
  // "'total'=1500B;1000;;0;".
  std::string limits, perf = "'total'=" + std::to_string(total) + "B;";
  if (alert.warn) {
    limits += "warning at " + FormatBytes(*alert.warn);
    perf += std::to_string(*alert.warn);
  }
  perf += ";";
  if (alert.crit) {
    limits += std::string(limits.empty() ? "" : ", ") + "critical at " + FormatBytes(*alert.crit);
    perf += std::to_string(*alert.crit);
  }
  perf += ";0;";
  return {status,
          std::string("QUORVEL ") + kWords[status] + " - " + PeriodLabel(alert.period, today) +
              ": " + FormatBytes(total) + " sent and received (" + limits + ") | " + perf + "\n",
          {}};
}

// What is wrong with the first file found damaged; none when none was.
std::optional<std::string> FirstDamaged(platform::ProfileFiles& files) {
  // Only the first damaged file is named in the message.
  std::vector<std::string> damaged = files.TakeDamagedFiles();
  if (damaged.empty()) return std::nullopt;
  return damaged.front() +
         ": damaged (over 64 MiB, a line over 1 MiB or over 1,048,576 lines); not read";
}

// Why the file cannot be read; none when it can, or when it is missing and
// may be.
std::optional<std::string> Unreadable(platform::FileStreams& files, const std::string& file,
                                      bool mayBeMissing) {
  platform::Result<platform::FileFacts> facts = files.QueryReadable(file);
  if (facts) return std::nullopt;
  // Any failure other than a missing file is reported, whether or not the file may be missing.
  if (facts.error().failure != platform::Failure::kMissing)
    return file + ": cannot be read (" + facts.error().reason + ")";
  if (mayBeMissing) return std::nullopt;
  return file + ": no such file";
}

HistoryOutcome Failed(bool alert, const std::string& reason) {
  // The reason always goes to stderr. For an alert it also goes to stdout as an UNKNOWN line with
  // code 3, so a monitor reading stdout sees it.
  HistoryOutcome outcome{alert ? kUnknown : kExitFailed, {}, "QuorvelHistory: " + reason + "\n"};
  if (alert) outcome.out = "QUORVEL UNKNOWN - " + reason + "\n";
  return outcome;
}

HistoryTable PeerTableOf(HistoryView view, const PeerTable& sums,
                         std::pair<int64_t, int64_t> range) {
  bool users = view == HistoryView::kUsers;
  HistoryTable table{users ? "users" : "clients",
                     users ? "user" : "client",
                     DateText(range.first),
                     DateText(range.second),
                     {}};
  // Rows keep the order LargestFirst gives them.
  for (PeerRow& row : LargestFirst(sums)) table.rows.push_back({std::move(row.name), row.traffic});
  return table;
}

bool IsPeerView(HistoryView view) {
  return view == HistoryView::kUsers || view == HistoryView::kClients;
}

PeerKind KindOf(HistoryView view) {
  return view == HistoryView::kUsers ? PeerKind::kUser : PeerKind::kClient;
}

// The dates of a user or client table.
std::pair<int64_t, int64_t> PeerRange(const HistoryOptions& options, int64_t today) {
  int64_t last = options.to.value_or(today);
  // With no --from, the range covers kDefaultDays dates inclusive: last - 29 through last.
  return {options.from.value_or(last - (kDefaultDays - 1)), last};
}

// The dates whose day records the alert or the table adds up; where it takes
// all days, from 1970-01-01, the first the agent's pages know.
std::pair<int64_t, int64_t> DaysNeeded(const HistoryOptions& options, int64_t today) {
  // Used only with the agent's pages, to ask for no more days than the table or alert will add up.
  // An alert stops at today, just as Alert does.
  if (options.alert) {
    auto [first, last] = PeriodOf(options.alert->period, today);
    return {first, std::min(last, today)};
  }
  int64_t last = options.to.value_or(today);
  switch (options.view) {
    case HistoryView::kDays:
      return {options.from.value_or(last - (kDefaultDays - 1)), last};
    case HistoryView::kMonths:
      return {options.from.value_or(FirstOfMonthsBack(last, kDefaultMonths - 1)), last};
    case HistoryView::kHours:
      // Hours uses the last day that has a record, and that may lie before today, so every day up
      // to today is fetched.
      return {0, today};
    case HistoryView::kYears:
    case HistoryView::kTop:
    case HistoryView::kUsers:
    case HistoryView::kClients:
      break;
  }
  return {options.from.value_or(0), last};
}

HistoryTable TableOf(const HistoryOptions& options, const HistoryQuery& query, int64_t today) {
  // When there are no records, both defaults fall back to today.
  int64_t everFirst = query.FirstDay().value_or(today);
  int64_t last = options.to.value_or(today);
  switch (options.view) {
    case HistoryView::kHours:
      return query.Hours();
    case HistoryView::kDays:
      return query.Days(options.from.value_or(last - (kDefaultDays - 1)), last);
    case HistoryView::kMonths:
      return query.Months(options.from.value_or(FirstOfMonthsBack(last, kDefaultMonths - 1)), last);
    case HistoryView::kYears:
      return query.Years(options.from.value_or(everFirst), last);
    case HistoryView::kTop:
    case HistoryView::kUsers:
    case HistoryView::kClients:
      break;
  }
  // Top's default end is the last recorded date rather than today.
  return query.Top(options.from.value_or(everFirst),
                   options.to.value_or(query.LastDay().value_or(today)), options.top);
}

HistoryOutcome Printed(const HistoryOptions& options, const HistoryTable& table) {
  return {0, options.json ? TableJson(table) : TableText(table), {}};
}

// The same tables and alerts from the agent's pages.
HistoryOutcome FromAgent(const HistoryOptions& options, platform::HttpClient& client,
                         int64_t today) {
  bool alert = options.alert.has_value();
  AgentHistory agent(client, *options.url);
  // A user or client view sums peers on the agent's side. With an alert, the alert takes
  // precedence and the day records are fetched instead.
  if (!alert && IsPeerView(options.view)) {
    std::pair<int64_t, int64_t> range = PeerRange(options, today);
    platform::Result<PeerTable, std::string> sums =
        agent.Peers(KindOf(options.view), range.first, range.second);
    if (!sums) return Failed(false, sums.error());
    return Printed(options, PeerTableOf(options.view, *sums, range));
  }
  auto [first, last] = DaysNeeded(options, today);
  platform::Result<std::map<int64_t, DayValues>, std::string> days = agent.Days(first, last);
  if (!days) return Failed(alert, days.error());
  HistoryQuery query(std::move(*days));
  if (options.alert) return Alert(*options.alert, query, today);
  return Printed(options, TableOf(options, query, today));
}

}  // namespace

HistoryOutcome RunHistory(const std::vector<std::string>& arguments,
                          const std::string& defaultDirectory, HistoryPlatform& platform) {
  // Checked on the raw arguments first, so arguments that fail to parse but mention --alert still
  // exit with UNKNOWN (3) and print an alert line.
  bool alert = AsksForAlert(arguments);
  platform::Result<HistoryOptions, std::string> parsed = ParseHistoryOptions(arguments);
  if (!parsed) {
    HistoryOutcome outcome = Failed(alert, parsed.error());
    outcome.err += kHistoryUsage;
    return outcome;
  }
  const HistoryOptions& options = *parsed;
  // Help wins over every other option once the arguments parse, and the usage goes to stdout with
  // code 0.
  if (options.help) return {0, kHistoryUsage, {}};

  platform::LocalTime now = platform.clock.ToLocalTime(platform.clock.Now());
  int64_t today = DaysFromCivil(now.year, now.month, now.day);
  // --url skips the files entirely; --dir and --url were already made exclusive.
  if (options.url) return FromAgent(options, platform.httpClient, today);

  std::string directory = WithSeparator(options.directory.value_or(defaultDirectory));
  std::string dayFile = directory + kDayFileName;
  std::string hourFile = directory + kHourFileName;
  if (std::optional<std::string> unreadable = Unreadable(platform.fileStreams, dayFile, false))
    return Failed(alert, *unreadable);
  // The hour file may be missing, in which case Hours falls back to the day record.
  if (std::optional<std::string> unreadable = Unreadable(platform.fileStreams, hourFile, true))
    return Failed(alert, *unreadable);
  Unlogged log;
  TrafficStore store(platform.profileFiles, platform.clock, dayFile, hourFile, log);
  HistoryQuery query(store);
  // Damage is known only after the store and the query have read the files, so this check has to
  // follow them.
  if (std::optional<std::string> damaged = FirstDamaged(platform.profileFiles))
    return Failed(alert, *damaged);

  if (options.alert) return Alert(*options.alert, query, today);
  if (!IsPeerView(options.view)) return Printed(options, TableOf(options, query, today));
  std::string peerFile = directory + kPeerDayFileName;
  // Only the user and client views need the peer-day file, and it must exist. An alert returned
  // earlier, so these failures use the non-alert code.
  if (std::optional<std::string> unreadable = Unreadable(platform.fileStreams, peerFile, false))
    return Failed(false, *unreadable);
  PeerDayStore peers(platform.profileFiles, peerFile);
  std::pair<int64_t, int64_t> range = PeerRange(options, today);
  PeerTable sums = peers.Sum(KindOf(options.view), DateText(range.first), DateText(range.second));
  if (std::optional<std::string> damaged = FirstDamaged(platform.profileFiles))
    return Failed(false, *damaged);
  return Printed(options, PeerTableOf(options.view, sums, range));
}
