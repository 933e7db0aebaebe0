#include "peer_history.h"

#include "agent/metrics/date_range.h"
#include "agent/metrics/json_writer.h"

namespace {

platform::HttpReply BadRequest(const std::string& reason) {
  return {400, "text/plain; charset=utf-8", reason + "\n"};
}

}  // namespace

platform::HttpReply PeerHistory::Serve(const std::map<std::string, std::string>& query) {
  platform::Result<DateRange, std::string> range = ParseDateRange(query);
  if (!range) return BadRequest(range.error());
  auto by = query.find("by");
  std::string kind = by == query.end() ? "user" : by->second;
  if (kind != "user" && kind != "client") return BadRequest("by must be user or client");

  std::string first = DateText(range->first);
  std::string last = DateText(range->last);
  PeerTable table;
  {
    std::lock_guard lock(reading_);
    table = store_.Sum(kind == "user" ? PeerKind::kUser : PeerKind::kClient, first, last);
  }
  TrafficPair total;
  for (const auto& [name, traffic] : table) total = total + traffic;

  JsonWriter json;
  json.BeginObject();
  json.Key("from").String(first).Key("to").String(last).Key("by").String(kind);
  json.Key("count").Number(static_cast<int64_t>(table.size()));
  json.Key("sent").Number(total.sent).Key("received").Number(total.received);
  if (showNames_) {
    json.Key("rows").BeginArray();
    for (const PeerRow& row : LargestFirst(table)) {
      json.BeginObject().Key("name").String(row.name);
      json.Key("sent").Number(row.traffic.sent).Key("received").Number(row.traffic.received);
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
  return {200, "application/json", json.Finish()};
}
