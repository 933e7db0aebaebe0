/*
 * Reads the agent's daily totals and its per-user or per-client totals over HTTP for a range of
 * day numbers. Requests cuts the range into pieces of at most kMostDaysPerRequest days, and each
 * piece becomes one GET through FetchJson. FetchJson turns transport errors, non-200 statuses and
 * non-JSON bodies into messages. AddDays or AddPeers then checks each reply's shape and merges it
 * into one map or table. The first failing piece ends the whole call with a message naming its
 * target, and nothing gathered so far is returned.
 */
#include "agent_history.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "agent/metrics/date_range.h"

namespace {

using nlohmann::json;

// The ranges of at most the days one request may ask for.
std::vector<std::pair<int64_t, int64_t>> Requests(int64_t first, int64_t last) {
  // Starts at day 0 at the earliest, and gives no ranges when last is before that start, so Days
  // and Peers then return empty results without any request; with N = kMostDaysPerRequest, first 0
  // and last 2N give [0, N-1], [N, 2N-1] and [2N, 2N].
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (int64_t start = std::max<int64_t>(first, 0); start <= last; start += kMostDaysPerRequest)
    ranges.emplace_back(start, std::min(last, start + kMostDaysPerRequest - 1));
  return ranges;
}

std::string RangeQuery(std::pair<int64_t, int64_t> range) {
  return "from=" + DateText(range.first) + "&to=" + DateText(range.second);
}

std::optional<int64_t> Integer(const json& value) {
  // Checked before is_number_integer, which is also true for unsigned values, so an unsigned
  // number above INT64_MAX is refused instead of wrapping; floating numbers and non-numbers give
  // none.
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The member of an object; none when the value is no object or lacks it.
const json* Member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The hours' pairs of a day of /api/days, in the day file's slots.
std::optional<DayValues> HoursOf(const json& hours) {
  // A day with fewer hours than its slots hold leaves the later slots at zero from the
  // value-initialized array.
  if (!hours.is_array() || hours.size() > kDayValueCount / 2) return std::nullopt;
  DayValues values{};
  for (size_t hour = 0; hour < hours.size(); ++hour) {
    const json& pair = hours[hour];
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    std::optional<int64_t> sent = Integer(pair[0]);
    std::optional<int64_t> received = Integer(pair[1]);
    if (!sent || !received) return std::nullopt;
    // Hour h fills slots 2h and 2h+1, sent then received, so hour 3 goes to slots 6 and 7.
    values[2 * hour] = *sent;
    values[2 * hour + 1] = *received;
  }
  return values;
}

// What is wrong with the days of a reply; none when they all went into days.
std::optional<std::string> AddDays(const json& reply, std::pair<int64_t, int64_t> range,
                                   std::map<int64_t, DayValues>& days) {
  const json* list = Member(reply, "days");
  if (!list || !list->is_array()) return "no list of days";
  for (const json& day : *list) {
    const json* date = Member(day, "date");
    std::optional<int64_t> number =
        date && date->is_string() ? ParseDate(date->get<std::string>()) : std::nullopt;
    // A date outside the requested range makes the whole reply wrong, so one piece cannot fill
    // days another piece asked for.
    if (!number || *number < range.first || *number > range.second)
      return "a day without a date of the range";
    const json* hours = Member(day, "hours");
    std::optional<DayValues> values = hours ? HoursOf(*hours) : std::nullopt;
    if (!values) return "a day without its hours as pairs of bytes";
    // emplace keeps the first entry when a date repeats.
    days.emplace(*number, *values);
  }
  return std::nullopt;
}

// What is wrong with the rows of a reply; none when they all went into table.
std::optional<std::string> AddPeers(const json& reply, PeerTable& table) {
  const json* rows = Member(reply, "rows");
  // A missing rows member is told apart from a rows member that is not an array.
  if (!rows) return "no rows: the agent is set to show no names";
  if (!rows->is_array()) return "no list of rows";
  for (const json& row : *rows) {
    const json* name = Member(row, "name");
    const json* sent = Member(row, "sent");
    const json* received = Member(row, "received");
    std::optional<int64_t> sentBytes = sent ? Integer(*sent) : std::nullopt;
    std::optional<int64_t> receivedBytes = received ? Integer(*received) : std::nullopt;
    if (!name || !name->is_string() || !sentBytes || !receivedBytes)
      return "a row without its name and bytes";
    // operator[] starts an unseen name with a default pair, and the same name from later pieces
    // adds onto it.
    TrafficPair& sum = table[name->get<std::string>()];
    sum = sum + TrafficPair{*sentBytes, *receivedBytes};
  }
  return std::nullopt;
}

// The first line of a body, for a message.
std::string FirstLine(const std::string& body) {
  // Takes at most 200 characters before the first CR or LF; with no line break, find_first_of
  // gives npos, min picks 200 and substr stops at the body's end.
  std::string line = body.substr(0, std::min(body.find_first_of("\r\n"), size_t{200}));
  return line.empty() ? "(no text)" : line;
}

// The JSON of a 200 reply to the target.
platform::Result<json, std::string> FetchJson(platform::HttpClient& client, const AgentUrl& url,
                                              const std::string& target) {
  std::string where = url.base + target + ": ";
  platform::Result<platform::HttpResponse> response = client.Get({url.host, url.port, target});
  if (!response) return where + response.error().reason;
  if (response->status != 200)
    return where + "HTTP " + std::to_string(response->status) + ": " + FirstLine(response->body);
  // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
  json reply = json::parse(response->body, nullptr, false);
  if (reply.is_discarded()) return where + "the reply is not JSON";
  return reply;
}

}  // namespace

platform::Result<std::map<int64_t, DayValues>, std::string> AgentHistory::Days(int64_t first,
                                                                               int64_t last) {
  std::map<int64_t, DayValues> days;
  for (std::pair<int64_t, int64_t> range : Requests(first, last)) {
    std::string target = "/api/days?" + RangeQuery(range);
    platform::Result<json, std::string> reply = FetchJson(client_, url_, target);
    // Days gathered from earlier pieces are dropped with the error.
    if (!reply) return reply.error();
    if (std::optional<std::string> wrong = AddDays(*reply, range, days))
      return url_.base + target + ": not the days expected: " + *wrong;
  }
  return days;
}

platform::Result<PeerTable, std::string> AgentHistory::Peers(PeerKind kind, int64_t first,
                                                             int64_t last) {
  PeerTable table;
  for (std::pair<int64_t, int64_t> range : Requests(first, last)) {
    std::string target = "/api/users?" + RangeQuery(range);
    // Only the client kind adds by=client; any other kind sends no by parameter.
    if (kind == PeerKind::kClient) target += "&by=client";
    platform::Result<json, std::string> reply = FetchJson(client_, url_, target);
    if (!reply) return reply.error();
    if (std::optional<std::string> wrong = AddPeers(*reply, table))
      return url_.base + target + ": not the users expected: " + *wrong;
  }
  return table;
}
