#include "report_json.h"

#include <algorithm>
#include <vector>

#include "agent/metrics/json_writer.h"
#include "agent/traffic/period_totals.h"
#include "agent/traffic/report_lines.h"

namespace {

void WritePair(JsonWriter& json, TrafficPair pair) {
  json.BeginObject().Key("sent").Number(pair.sent).Key("received").Number(pair.received);
  json.EndObject();
}

void WriteColumn(JsonWriter& json, const PeriodColumns& columns, int64_t TrafficPair::*side) {
  json.BeginArray();
  for (const TrafficPair& column : columns) json.Number(column.*side);
  json.EndArray();
}

void WritePeriods(JsonWriter& json, const SampleFigures& figures) {
  json.BeginObject();
  for (int period = 0; period < kPeriodCount; ++period) {
    json.Key(kPeriodNames[period]).BeginObject();
    json.Key("sent");
    WriteColumn(json, figures.periods[period], &TrafficPair::sent);
    json.Key("received");
    WriteColumn(json, figures.periods[period], &TrafficPair::received);
    json.EndObject();
  }
  json.EndObject();
}

// Each user with a session active within the console's idle limit, once.
void WriteActiveUsers(JsonWriter& json, const std::vector<platform::Session>& sessions) {
  std::vector<std::u16string_view> users;
  for (const platform::Session& session : sessions) {
    if (!IsActiveUser(session)) continue;
    if (std::find(users.begin(), users.end(), session.user) == users.end())
      users.push_back(session.user);
  }
  json.BeginArray();
  for (std::u16string_view user : users) json.String(user);
  json.EndArray();
}

void WriteOpenFiles(JsonWriter& json, const std::vector<platform::OpenFile>& files) {
  json.BeginArray();
  for (const platform::OpenFile& file : files)
    json.BeginObject().Key("user").String(file.user).Key("path").String(file.path).EndObject();
  json.EndArray();
}

// The member, null when there is no value.
template <typename Value, typename Write>
void WriteOrNull(JsonWriter& json, std::string_view name, const Value* value, Write write) {
  json.Key(name);
  if (value)
    write(*value);
  else
    json.Null();
}

}  // namespace

std::string RenderReportJson(const SampleFigures& figures, bool showNames,
                             std::string_view version) {
  JsonWriter json;
  json.BeginObject().Key("version").String(version).Key("up").Bool(figures.up);
  const SampleFigures* sampled = figures.sampled ? &figures : nullptr;
  WriteOrNull(json, "last_sample_timestamp", sampled,
              [&](const SampleFigures& f) { json.Number(f.sampleTime); });
  WriteOrNull(json, "periods", sampled, [&](const SampleFigures& f) { WritePeriods(json, f); });
  WriteOrNull(json, "total", sampled, [&](const SampleFigures& f) { WritePair(json, f.total); });
  const TrafficPair* tenSeconds = figures.lastTenSeconds ? &*figures.lastTenSeconds : nullptr;
  WriteOrNull(json, "last_10_seconds", tenSeconds,
              [&](const TrafficPair& pair) { WritePair(json, pair); });
  json.Key("counter_resets").Number(figures.counterResets);
  const std::vector<platform::Session>* sessions = figures.sessions ? &*figures.sessions : nullptr;
  WriteOrNull(json, "session_count", sessions, [&](const std::vector<platform::Session>& list) {
    json.Number(static_cast<int64_t>(list.size()));
  });
  WriteOrNull(json, "active_users", sessions,
              [&](const std::vector<platform::Session>& list) { WriteActiveUsers(json, list); });
  const std::vector<platform::OpenFile>* files = figures.openFiles ? &*figures.openFiles : nullptr;
  WriteOrNull(json, "open_file_count", files, [&](const std::vector<platform::OpenFile>& list) {
    json.Number(static_cast<int64_t>(list.size()));
  });
  if (showNames) {
    WriteOrNull(json, "open_files", files,
                [&](const std::vector<platform::OpenFile>& list) { WriteOpenFiles(json, list); });
  }
  return json.EndObject().Finish();
}
