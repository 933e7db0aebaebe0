#include "report_json.h"

#include <algorithm>
#include <vector>

#include "agent/metrics/json_text.h"
#include "agent/traffic/report_lines.h"

namespace {

constexpr const char* kPeriodNames[kPeriodCount] = {"hour", "day", "week", "month"};

void AppendPair(std::string& out, TrafficPair pair) {
  out += "{\"sent\":";
  AppendJsonNumber(out, pair.sent);
  out += ",\"received\":";
  AppendJsonNumber(out, pair.received);
  out += '}';
}

void AppendColumn(std::string& out, const PeriodColumns& columns, int64_t TrafficPair::*side) {
  out += '[';
  for (int column = 0; column < kPeriodColumns; ++column) {
    if (column) out += ',';
    AppendJsonNumber(out, columns[column].*side);
  }
  out += ']';
}

void AppendColumns(std::string& out, const PeriodColumns& columns) {
  out += "{\"sent\":";
  AppendColumn(out, columns, &TrafficPair::sent);
  out += ",\"received\":";
  AppendColumn(out, columns, &TrafficPair::received);
  out += '}';
}

void AppendPeriods(std::string& out, const SampleFigures& figures) {
  out += '{';
  for (int period = 0; period < kPeriodCount; ++period) {
    if (period) out += ',';
    AppendJsonString(out, std::string_view(kPeriodNames[period]));
    out += ':';
    AppendColumns(out, figures.periods[period]);
  }
  out += '}';
}

// Each user with a session active within the console's idle limit, once.
void AppendActiveUsers(std::string& out, const std::vector<platform::Session>& sessions) {
  std::vector<std::u16string_view> users;
  for (const platform::Session& session : sessions) {
    if (session.idleSeconds > kActiveIdleLimit || session.user.empty()) continue;
    if (std::find(users.begin(), users.end(), session.user) == users.end())
      users.push_back(session.user);
  }
  out += '[';
  for (size_t i = 0; i < users.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, users[i]);
  }
  out += ']';
}

void AppendOpenFiles(std::string& out, const std::vector<platform::OpenFile>& files) {
  out += '[';
  for (size_t i = 0; i < files.size(); ++i) {
    out += i ? ",{\"user\":" : "{\"user\":";
    AppendJsonString(out, files[i].user);
    out += ",\"path\":";
    AppendJsonString(out, files[i].path);
    out += '}';
  }
  out += ']';
}

template <typename Value, typename Append>
void AppendOrNull(std::string& out, const char* name, const Value* value, Append append) {
  out += ",\"";
  out += name;
  out += "\":";
  if (value)
    append(*value);
  else
    out += "null";
}

}  // namespace

std::string RenderReportJson(const SampleFigures& figures, bool showNames,
                             std::string_view version) {
  std::string out = "{\"version\":";
  AppendJsonString(out, version);
  out += figures.up ? ",\"up\":true" : ",\"up\":false";
  const SampleFigures* sampled = figures.sampled ? &figures : nullptr;
  AppendOrNull(out, "last_sample_timestamp", sampled,
               [&](const SampleFigures& f) { AppendJsonNumber(out, f.sampleTime); });
  AppendOrNull(out, "periods", sampled, [&](const SampleFigures& f) { AppendPeriods(out, f); });
  AppendOrNull(out, "total", sampled, [&](const SampleFigures& f) { AppendPair(out, f.total); });
  const TrafficPair* tenSeconds = figures.lastTenSeconds ? &*figures.lastTenSeconds : nullptr;
  AppendOrNull(out, "last_10_seconds", tenSeconds,
               [&](const TrafficPair& pair) { AppendPair(out, pair); });
  out += ",\"counter_resets\":";
  AppendJsonNumber(out, figures.counterResets);
  const std::vector<platform::Session>* sessions = figures.sessions ? &*figures.sessions : nullptr;
  AppendOrNull(out, "session_count", sessions, [&](const std::vector<platform::Session>& list) {
    AppendJsonNumber(out, static_cast<int64_t>(list.size()));
  });
  AppendOrNull(out, "active_users", sessions,
               [&](const std::vector<platform::Session>& list) { AppendActiveUsers(out, list); });
  const std::vector<platform::OpenFile>* files = figures.openFiles ? &*figures.openFiles : nullptr;
  AppendOrNull(out, "open_file_count", files, [&](const std::vector<platform::OpenFile>& list) {
    AppendJsonNumber(out, static_cast<int64_t>(list.size()));
  });
  if (showNames) {
    AppendOrNull(out, "open_files", files,
                 [&](const std::vector<platform::OpenFile>& list) { AppendOpenFiles(out, list); });
  }
  out += "}\n";
  return out;
}
