/*
 * Serves the day history as JSON for a date range taken from the query. The reply has one object
 * for each date the store has values for, with the values grouped in pairs by hour. A bad range is
 * answered with 400 and the reason as plain text.
 */
#include "day_history.h"

#include <optional>

#include "agent/metrics/date_range.h"
#include "agent/metrics/json_writer.h"

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain; charset=utf-8";

platform::HttpReply BadRequest(const std::string& reason) {
  return {400, kTextType, reason + "\n"};
}

}  // namespace

platform::HttpReply DayHistory::Serve(const std::map<std::string, std::string>& query) {
  platform::Result<DateRange, std::string> range = ParseDateRange(query);
  if (!range) return BadRequest(range.error());

  JsonWriter json;
  json.BeginObject();
  json.Key("from").String(DateText(range->first));
  json.Key("to").String(DateText(range->last));
  json.Key("days").BeginArray();
  // The lock is held until the function returns, so every store read happens under reading_.
  std::lock_guard lock(reading_);
  for (int64_t days = range->first; days <= range->last; ++days) {
    std::string date = DateText(days);
    std::optional<DayValues> values = store_.FindDayValues(date);
    // Dates without values are left out rather than sent empty.
    if (!values) continue;
    json.BeginObject().Key("date").String(date).Key("hours").BeginArray();
    // There are kDayValueCount / 2 pairs: hour h takes values 2h and 2h+1.
    for (int hour = 0; hour < kDayValueCount / 2; ++hour)
      json.BeginArray().Number((*values)[2 * hour]).Number((*values)[2 * hour + 1]).EndArray();
    json.EndArray().EndObject();
  }
  json.EndArray().EndObject();
  return {200, kJsonType, json.Finish()};
}
