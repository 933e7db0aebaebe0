// The real agent's monitoring pages read by their real consumers while a
// private smbd moves known bytes: a Prometheus server scraping it, promtool,
// and a JSON parser, each checked against the agent's data files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_process.h"
#include "prometheus_server.h"
#include "support/day_file_record.h"
#include "support/free_port.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";
const std::string kJob = "quorvel";

constexpr int64_t kFileSize = 3'000'000;
// smbd counts SMB2 requests and responses: up to 2 KB per command more than
// the file's bytes. A put and a get in one session take far fewer than 64.
constexpr int64_t kTolerance = 2048 * 64;

struct Reply {
  int status = 0;  // HTTP status; 0 when curl got none
  std::string body;
};

Reply Get(const std::string& url) {
  int exitCode = -1;
  std::string text = RunAndCapture(
      {"/usr/bin/curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", url}, &exitCode);
  size_t last = text.rfind('\n');
  if (last == std::string::npos) return {};
  return {std::atoi(text.c_str() + last + 1), text.substr(0, last)};
}

std::string FormatUtc(int64_t time, const char* format) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  return {text, std::strftime(text, sizeof text, format, &parts)};
}

std::string DayKey(int64_t time) { return FormatUtc(time, "%Y-%m-%d"); }
std::string HourKey(int64_t time) { return FormatUtc(time, "%Y-%m-%d %H"); }

std::pair<int64_t, int64_t> DaySum(const std::array<int64_t, 48>& slots) {
  std::pair<int64_t, int64_t> sum;
  for (size_t hour = 0; hour < 24; ++hour) {
    sum.first += slots[2 * hour];
    sum.second += slots[2 * hour + 1];
  }
  return sum;
}

// The record "YYYY-MM-DD HH=sent received" of work.log.
std::optional<std::pair<int64_t, int64_t>> HourRecord(const std::string& file,
                                                      const std::string& hour) {
  std::string text = ReadFileBytes(file);
  std::smatch record;
  if (!std::regex_search(text, record, std::regex("(^|\n)" + hour + R"(=(-?\d+) (-?\d+))")))
    return std::nullopt;
  return std::pair{std::stoll(record[2]), std::stoll(record[3])};
}

// One instant query's series of the job, by metric name. All come from the
// same evaluation, so from the same scrape.
using Snapshot = std::map<std::string, double>;

int64_t Bytes(const Snapshot& snapshot, const std::string& name) {
  auto found = snapshot.find(name);
  return found == snapshot.end() ? -1 : std::llround(found->second);
}

class MonitoringProcess : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
    if (std::optional<std::string> why = PrometheusUnavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(smbd_.Start()) << "smbd did not answer; see its log in the temp directory";
    WriteFileBytes(directory_.Path("upload"), std::string(kFileSize, 'q'));
  }

  void StartAgent(const std::string& settings = "") {
    metricsPort_ = FreePort();
    agent_ = std::make_unique<AgentProcess>(
        kSettingsHeader + settings, std::vector<std::pair<std::string, std::string>>{
                                        {"QUORVEL_SMB_CONF", smbd_.Conf()},
                                        {"QUORVEL_METRICS_LISTEN", Target()},
                                        {"QUORVEL_REQUEST_SOCKET", directory_.Path("request.sock")},
                                        {"TZ", "UTC"}});
    ASSERT_TRUE(agent_->WaitForNotification("READY=1"));
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(metricsPort_); }
  std::string Url(const std::string& path) const { return "http://" + Target() + path; }
  std::string DayFile() const { return agent_->FilePath("RidiZorivoz.log"); }
  std::string HourFile() const { return agent_->FilePath("work.log"); }

  // The report, parsed; null when it could not be fetched or parsed.
  json Report() const {
    Reply reply = Get(Url("/api/report"));
    if (reply.status != 200) return nullptr;
    json report = json::parse(reply.body, nullptr, false);
    return report.is_discarded() ? json(nullptr) : report;
  }

  // A put of the test's file and a get of it back: kFileSize each way.
  void MoveFileBothWays() {
    ASSERT_EQ(RunToEnd(smbd_.Client("put " + directory_.Path("upload") + " file; get file " +
                                    directory_.Path("download"))),
              0)
        << "smbclient could not move the file";
    ASSERT_EQ(std::filesystem::file_size(directory_.Path("download")),
              static_cast<uintmax_t>(kFileSize));
  }

  Snapshot Scraped(const PrometheusServer& prometheus) const {
    Snapshot snapshot;
    json result = prometheus.Query("{job=\"" + kJob + "\"}");
    if (!result.is_array()) return snapshot;
    for (const json& series : result)
      snapshot[series["metric"]["__name__"]] = std::stod(series["value"][1].get<std::string>());
    return snapshot;
  }

  // Until Prometheus holds a scrape with the condition true; the last snapshot.
  template <typename Condition>
  Snapshot WaitForScrape(const PrometheusServer& prometheus, Condition condition,
                         std::chrono::seconds timeout = 30s) {
    Snapshot snapshot;
    WaitUntil(
        [&] {
          snapshot = Scraped(prometheus);
          return condition(snapshot);
        },
        timeout);
    return snapshot;
  }

  static bool Up(const Snapshot& s) { return Bytes(s, "up") == 1 && Bytes(s, "quorvel_up") == 1; }

  TempDirectory directory_;
  PrivateSmbd smbd_{"count"};
  std::unique_ptr<AgentProcess> agent_;
  int metricsPort_ = 0;
};

std::string Describe(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, value] : snapshot) text += name + "=" + std::to_string(value) + "\n";
  return text;
}

// Prometheus asks for OpenMetrics 1.0.0 first, so these two read the agent's
// OpenMetrics page; promtool below reads its 0.0.4 text.
TEST_F(MonitoringProcess, PrometheusSeesTheBytesMovedAndTheDataFilesFigures) {
  StartAgent();
  PrometheusServer prometheus(directory_.path() / "prometheus", Target(), kJob);
  ASSERT_TRUE(prometheus.ready()) << prometheus.Log();
  Snapshot before = WaitForScrape(prometheus, Up);
  ASSERT_TRUE(Up(before)) << Describe(before) << prometheus.Log();

  MoveFileBothWays();
  auto grew = [&](const Snapshot& s, const std::string& name) {
    return Bytes(s, name) - Bytes(before, name);
  };
  Snapshot after = WaitForScrape(prometheus, [&](const Snapshot& s) {
    return grew(s, "quorvel_sent_bytes_total") >= kFileSize &&
           grew(s, "quorvel_received_bytes_total") >= kFileSize;
  });
  EXPECT_GE(grew(after, "quorvel_sent_bytes_total"), kFileSize) << Describe(after);
  EXPECT_LE(grew(after, "quorvel_sent_bytes_total"), kFileSize + kTolerance);
  EXPECT_GE(grew(after, "quorvel_received_bytes_total"), kFileSize) << Describe(after);
  EXPECT_LE(grew(after, "quorvel_received_bytes_total"), kFileSize + kTolerance);

  // The day and hour gauges as the data files have them, once a scrape has
  // the sample that wrote the files last.
  std::pair<int64_t, int64_t> daySum, hour;
  Snapshot day = WaitForScrape(
      prometheus,
      [&](const Snapshot& s) {
        int64_t sampled = Bytes(s, "quorvel_last_sample_timestamp_seconds");
        auto record = DayRecord(DayFile(), DayKey(sampled));
        daySum = record ? DaySum(*record) : std::pair<int64_t, int64_t>{-1, -1};
        hour = HourRecord(HourFile(), HourKey(sampled)).value_or(std::pair{-1, -1});
        return Bytes(s, "quorvel_day_sent_bytes") == daySum.first &&
               Bytes(s, "quorvel_day_received_bytes") == daySum.second &&
               Bytes(s, "quorvel_hour_sent_bytes") == hour.first &&
               Bytes(s, "quorvel_hour_received_bytes") == hour.second;
      },
      15s);
  EXPECT_EQ(Bytes(day, "quorvel_day_sent_bytes"), daySum.first) << ReadFileBytes(DayFile());
  EXPECT_EQ(Bytes(day, "quorvel_day_received_bytes"), daySum.second) << ReadFileBytes(DayFile());
  EXPECT_EQ(Bytes(day, "quorvel_hour_sent_bytes"), hour.first) << ReadFileBytes(HourFile());
  EXPECT_EQ(Bytes(day, "quorvel_hour_received_bytes"), hour.second) << ReadFileBytes(HourFile());
  EXPECT_GE(daySum.first, kFileSize) << "the file holds the bytes moved";
  EXPECT_GE(daySum.second, kFileSize);
  EXPECT_TRUE(Up(day)) << Describe(day);
}

TEST_F(MonitoringProcess, CountersNeverFallAcrossAnSmbdRestartAsPrometheusSeesThem) {
  StartAgent();
  PrometheusServer prometheus(directory_.path() / "prometheus", Target(), kJob);
  ASSERT_TRUE(prometheus.ready()) << prometheus.Log();
  Snapshot start = WaitForScrape(prometheus, Up);
  ASSERT_TRUE(Up(start)) << Describe(start) << prometheus.Log();

  // Bytes in smbd's counters first, so that the restart is a real fall.
  MoveFileBothWays();
  Snapshot moved = WaitForScrape(prometheus, [&](const Snapshot& s) {
    return Bytes(s, "quorvel_sent_bytes_total") - Bytes(start, "quorvel_sent_bytes_total") >=
           kFileSize;
  });
  ASSERT_EQ(Bytes(moved, "quorvel_source_resets_total"), 0) << Describe(moved);

  int64_t restarted = std::time(nullptr);
  ASSERT_TRUE(smbd_.Start()) << "smbd did not start again";
  Snapshot seen = WaitForScrape(prometheus, [&](const Snapshot& s) {
    return Up(s) && Bytes(s, "quorvel_last_sample_timestamp_seconds") > restarted;
  });
  ASSERT_TRUE(Up(seen)) << "no sample after the restart\n" << Describe(seen);
  // One restart, one new epoch of smbd's profile counters: one reset.
  EXPECT_EQ(Bytes(seen, "quorvel_source_resets_total"), 1) << Describe(seen);

  MoveFileBothWays();
  auto grew = [&](const Snapshot& s, const std::string& name) {
    return Bytes(s, name) - Bytes(seen, name);
  };
  Snapshot after = WaitForScrape(prometheus, [&](const Snapshot& s) {
    return grew(s, "quorvel_sent_bytes_total") >= kFileSize &&
           grew(s, "quorvel_received_bytes_total") >= kFileSize;
  });
  for (const char* name : {"quorvel_sent_bytes_total", "quorvel_received_bytes_total"}) {
    SCOPED_TRACE(name);
    EXPECT_GE(grew(after, name), kFileSize) << Describe(after);
    EXPECT_LE(grew(after, name), kFileSize + kTolerance);
    json resets = prometheus.Query(std::string("resets(") + name + "[5m])");
    ASSERT_TRUE(resets.is_array() && resets.size() == 1) << resets.dump();
    EXPECT_EQ(resets[0]["value"][1], "0") << "Prometheus saw the counter fall";
    // The range spans the whole run, the restart included.
    json samples = prometheus.Query(std::string("count_over_time(") + name + "[5m])");
    ASSERT_TRUE(samples.is_array() && samples.size() == 1) << samples.dump();
    EXPECT_GE(std::stoi(samples[0]["value"][1].get<std::string>()), 10);
  }
  EXPECT_EQ(Bytes(after, "quorvel_source_resets_total"), 1) << Describe(after);
}

// promtool's findings (and parse errors) for a page; its exit code in *status.
std::string PromtoolFindings(const std::string& page, int* status) {
  TempDirectory directory;
  WriteFileBytes(directory.Path("page"), page);
  return RunAndCapture({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\" 2>&1",
                        ProgramPath("promtool"), directory.Path("page")},
                       status);
}

TEST_F(MonitoringProcess, PromtoolAcceptsTheLiveMetricsWithASessionAndAnOpenFile) {
  WriteFileBytes(smbd_.SharePath() + "/file", "data");
  chmod((smbd_.SharePath() + "/file").c_str(), 0644);
  ChildProcess session(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("open file\n")) << "the client ended";
  StartAgent();
  json report;
  ASSERT_TRUE(WaitUntil(
      [&] {
        report = Report();
        return report.is_object() && report["session_count"].is_number() &&
               report["session_count"] >= 1 && report["open_file_count"].is_number() &&
               report["open_file_count"] >= 1;
      },
      30s))
      << report.dump();

  Reply page = Get(Url("/metrics"));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(std::regex_search(page.body, std::regex("\nquorvel_sessions [1-9]"))) << page.body;
  EXPECT_TRUE(std::regex_search(page.body, std::regex("\nquorvel_open_files [1-9]"))) << page.body;
  int status = -1;
  std::string findings = PromtoolFindings(page.body, &status);
  EXPECT_EQ(status, 0) << findings;
  EXPECT_EQ(findings, "") << page.body;

  // The same page with a counter named as a gauge would be: promtool objects,
  // so its silence above means something.
  std::string misnamed =
      std::regex_replace(page.body, std::regex("quorvel_sent_bytes_total"), "quorvel_sent_bytes");
  findings = PromtoolFindings(misnamed, &status);
  EXPECT_NE(findings.find("quorvel_sent_bytes"), std::string::npos) << findings;
}

TEST_F(MonitoringProcess, JsonPagesAgreeWithTheDataFiles) {
  StartAgent();
  json report;
  ASSERT_TRUE(WaitUntil(
      [&] {
        report = Report();
        return report.is_object() && report["up"] == true;
      },
      20s))
      << report.dump();
  int64_t totalBefore = report["total"]["sent"];
  MoveFileBothWays();

  // Once the sample with the bytes has written the files and been published,
  // nothing moves: the pages must then agree with the files exactly.
  std::string day, hour;
  std::optional<std::array<int64_t, 48>> dayRecord;
  std::optional<std::pair<int64_t, int64_t>> hourRecord;
  json days;
  auto agree = [&] {
    report = Report();
    if (!report.is_object() || !report["last_sample_timestamp"].is_number()) return false;
    if (report["total"]["sent"].get<int64_t>() - totalBefore < kFileSize) return false;
    int64_t sampled = report["last_sample_timestamp"];
    day = DayKey(sampled);
    hour = HourKey(sampled);
    dayRecord = DayRecord(DayFile(), day);
    hourRecord = HourRecord(HourFile(), hour);
    Reply reply = Get(Url("/api/days?from=" + day + "&to=" + day));
    days = json::parse(reply.body, nullptr, false);
    if (!dayRecord || !hourRecord || days.is_discarded()) return false;
    std::pair<int64_t, int64_t> sum = DaySum(*dayRecord);
    json expectedHours = json::array();
    for (size_t h = 0; h < 24; ++h)
      expectedHours.push_back({(*dayRecord)[2 * h], (*dayRecord)[2 * h + 1]});
    return report["periods"]["hour"]["sent"][0] == hourRecord->first &&
           report["periods"]["hour"]["received"][0] == hourRecord->second &&
           report["periods"]["day"]["sent"][0] == sum.first &&
           report["periods"]["day"]["received"][0] == sum.second && days["days"].size() == 1 &&
           days["days"][0]["hours"] == expectedHours;
  };
  EXPECT_TRUE(WaitUntil(agree, 30s))
      << "report: " << report.dump() << "\ndays: " << days.dump() << "\nday file:\n"
      << ReadFileBytes(DayFile()) << "\nhour file:\n"
      << ReadFileBytes(HourFile());
  ASSERT_TRUE(dayRecord && hourRecord);
  EXPECT_GE(hourRecord->first, kFileSize) << "the files hold the bytes moved";
  EXPECT_GE(hourRecord->second, kFileSize);
  EXPECT_EQ(days["from"], day);
  EXPECT_EQ(days["to"], day);
  EXPECT_EQ(days["days"][0]["date"], day);

  // A range around today: the days without a record are left out.
  int64_t sampled = report["last_sample_timestamp"];
  std::string yesterday = DayKey(sampled - 86400), tomorrow = DayKey(sampled + 86400);
  Reply around = Get(Url("/api/days?from=" + yesterday + "&to=" + tomorrow));
  ASSERT_EQ(around.status, 200) << around.body;
  json aroundDays = json::parse(around.body);
  ASSERT_EQ(aroundDays["days"].size(), 1u) << around.body;
  EXPECT_EQ(aroundDays["days"][0]["date"], day);

  struct Case {
    const char* name;
    std::string query;
  } bad[] = {
      {"no dates", ""},
      {"no end", "?from=" + day},
      {"month 13", "?from=2024-13-01&to=2024-13-02"},
      {"30 February", "?from=2024-02-30&to=2024-03-01"},
      {"not a date", "?from=yesterday&to=" + day},
      {"short year", "?from=24-01-01&to=24-01-02"},
      {"before 1970", "?from=1969-12-31&to=1970-01-01"},
      {"end before start", "?from=" + tomorrow + "&to=" + yesterday},
      {"more than 366 days", "?from=2023-01-01&to=2024-01-02"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    Reply reply = Get(Url("/api/days" + c.query));
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_FALSE(reply.body.empty()) << "a reason is given";
  }
  EXPECT_EQ(Get(Url("/api/days?from=2023-01-01&to=2024-01-01")).status, 200) << "366 days";
}

}  // namespace

namespace {

// What a user's or client's row of /api/users holds; -1 when it has none.
std::pair<int64_t, int64_t> Row(const json& page, const std::string& name) {
  if (page.is_object() && page["rows"].is_array()) {
    for (const json& row : page["rows"])
      if (row["name"] == name) return {row["sent"], row["received"]};
  }
  return {-1, -1};
}

// Two users of the private database, each moving its own size both ways.
TEST_F(MonitoringProcess, UsersAndClientsPagesHoldWhatEachUserMoved) {
  const std::map<std::string, int64_t> moved = {{"daemon", 1'000'000}, {"bin", 2'500'000}};
  for (const auto& [user, size] : moved) ASSERT_TRUE(smbd_.AddUser(user, "Quorvel-1")) << user;
  StartAgent("metrics_show_names=1\nmetrics_user_series=1\n");
  ASSERT_TRUE(WaitUntil([&] { return Report().is_object() && Report()["up"] == true; }, 20s));

  // Sessions that stay until their bytes are counted: a session that begins and
  // ends between two samples is never listed, and its bytes have no user.
  // smbclient reads one command at a time from a socket, so each is sent once
  // the one before was counted.
  std::vector<std::unique_ptr<ChildProcess>> sessions;
  for (const auto& [user, size] : moved) {
    std::string upload = directory_.Path("upload-" + user);
    WriteFileBytes(upload, std::string(size, 'u'));
    sessions.push_back(
        std::make_unique<ChildProcess>(smbd_.Client("", {user, "Quorvel-1"}), Input::kSocket));
    ASSERT_TRUE(sessions.back()->Send("put " + upload + " " + user + "\n")) << user;
  }

  std::string day = DayKey(std::time(nullptr));
  json users, clients;
  auto counted = [&](bool sentToo) {
    users = json::parse(Get(Url("/api/users?from=" + day + "&to=" + day)).body, nullptr, false);
    clients = json::parse(Get(Url("/api/users?by=client&from=" + day + "&to=" + day)).body, nullptr,
                          false);
    for (const auto& [user, size] : moved) {
      auto [sent, received] = Row(users, user);
      if (received < size || (sentToo && sent < size)) return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return counted(false); }, 40s)) << users.dump();
  size_t index = 0;
  for (const auto& [user, size] : moved) {
    ASSERT_TRUE(
        sessions[index++]->Send("get " + user + " " + directory_.Path("download-" + user) + "\n"))
        << user;
  }
  ASSERT_TRUE(WaitUntil([&] { return counted(true); }, 40s)) << users.dump() << "\n"
                                                             << clients.dump();

  // TCP payload: the file, and SMB's own bytes, within 2 % above it.
  for (const auto& [user, size] : moved) {
    SCOPED_TRACE(user);
    auto [sent, received] = Row(users, user);
    EXPECT_LE(sent, size + size / 50) << users.dump();
    EXPECT_LE(received, size + size / 50) << users.dump();
  }
  // Every byte is someone's: the users' rows and the clients' add up alike.
  int64_t usersSent = 0, clientsSent = 0;
  for (const json& row : users["rows"]) usersSent += row["sent"].get<int64_t>();
  for (const json& row : clients["rows"]) clientsSent += row["sent"].get<int64_t>();
  EXPECT_EQ(usersSent, users["sent"]);
  EXPECT_EQ(clientsSent, clients["sent"]);
  EXPECT_EQ(users["sent"], clients["sent"]);
  EXPECT_EQ(users["received"], clients["received"]);
  EXPECT_GE(Row(clients, "127.0.0.1").first, moved.at("daemon") + moved.at("bin"));

  // The page reads the day's record of the users' file.
  std::string file = ReadFileBytes(agent_->FilePath("users.log"));
  EXPECT_TRUE(std::regex_search(
      file, std::regex("\n" + day + "=[^\n]*\\bbin," + std::to_string(Row(users, "bin").first) +
                       "," + std::to_string(Row(users, "bin").second))))
      << file << "\n"
      << users.dump();

  // One user series asked for: the day's largest, and the rest as (other).
  Reply metrics = Get(Url("/metrics"));
  ASSERT_EQ(metrics.status, 200);
  EXPECT_TRUE(std::regex_search(metrics.body,
                                std::regex("\nquorvel_user_day_sent_bytes\\{user=\"bin\"\\} ")))
      << metrics.body;
  EXPECT_TRUE(std::regex_search(
      metrics.body, std::regex("\nquorvel_user_day_sent_bytes\\{user=\"\\(other\\)\"\\} ")))
      << metrics.body;
  EXPECT_EQ(metrics.body.find("user=\"daemon\""), std::string::npos) << metrics.body;
  int status = -1;
  std::string findings = PromtoolFindings(metrics.body, &status);
  EXPECT_EQ(status, 0) << findings;
}

}  // namespace
