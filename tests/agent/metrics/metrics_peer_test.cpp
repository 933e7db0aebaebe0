// The pages as real consumers read them: promtool, the OpenMetrics parser of
// the Python client, a strict JSON parser. A missing peer skips its test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/metrics/day_history.h"
#include "agent/metrics/example_figures.h"
#include "agent/metrics/metrics_text.h"
#include "agent/metrics/peer_history.h"
#include "agent/metrics/report_json.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace {

constexpr const char* kPythonPath = "/usr/bin/python3";

struct Outcome {
  int status;
  std::string output;
};

// Runs the shell command with the file as its input.
Outcome RunWithInput(const std::string& command, const std::string& input) {
  TempDirectory directory;
  WriteFileBytes(directory.Path("input"), input);
  std::string line = command + " < '" + directory.Path("input") + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
  if (!pipe) return {-1, "cannot start: " + command};
  Outcome outcome{0, ""};
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    outcome.output.append(buffer, n);
  outcome.status = pclose(pipe.release());
  return outcome;
}

bool HaveProgram(const std::string& check) { return std::system(check.c_str()) == 0; }

// The example with today's largest users as series, names hostile to the format.
SampleFigures FiguresWithUsers() {
  SampleFigures figures = ExampleFigures();
  figures.topUsers = {{"anna", {5'000, 50}},
                      {"b\"o\\b\n", {4'000, 40}},
                      {"\xFF\xC3 bad", {3'000, 30}},
                      {kUnattributedRow, {2'000, 20}},
                      {kOtherRow, {1'000, 10}}};
  return figures;
}

TEST(MetricsPeerTest, PromtoolAcceptsTheTextBeforeAndAfterTheFirstSample) {
  if (!HaveProgram("command -v promtool >/dev/null 2>&1"))
    GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
  for (const SampleFigures& figures : {SampleFigures{}, ExampleFigures(), FiguresWithUsers()}) {
    std::string page = RenderMetrics(figures, MetricsFormat::kPrometheus, "1.0.1");
    Outcome outcome = RunWithInput("promtool check metrics", page);
    // Its naming lint included: a finding exits 3.
    EXPECT_EQ(outcome.status, 0) << outcome.output << "\nfor:\n" << page;
    EXPECT_EQ(outcome.output, "") << page;
  }
}

TEST(MetricsPeerTest, TheOpenMetricsParserReadsTheFamiliesAndValues) {
  if (!HaveProgram(std::string(kPythonPath) +
                   " -c 'import prometheus_client.openmetrics.parser' >/dev/null 2>&1"))
    GTEST_SKIP() << "no OpenMetrics parser (Debian package python3-prometheus-client)";
  const std::string script =
      " -c 'import sys\n"
      "from prometheus_client.openmetrics.parser import text_string_to_metric_families as p\n"
      "for f in p(sys.stdin.read()):\n"
      "  for s in f.samples: print(f.name, f.type, f.unit, s.name, dict(s.labels), s.value)'";
  std::string page = RenderMetrics(FiguresWithUsers(), MetricsFormat::kOpenMetrics, "1.0.1");
  Outcome outcome = RunWithInput(kPythonPath + script, page);
  ASSERT_EQ(outcome.status, 0) << outcome.output << "\nfor:\n" << page;
  for (const char* line : {
           "quorvel_sent_bytes counter bytes quorvel_sent_bytes_total {} 9876543210\n",
           "quorvel_day_received_bytes gauge bytes quorvel_day_received_bytes {} 2000000\n",
           "quorvel_up gauge  quorvel_up {} 1\n",
           "quorvel_sample_duration_seconds gauge seconds quorvel_sample_duration_seconds {} "
           "0.012\n",
           "quorvel_source_resets counter  quorvel_source_resets_total {} 2\n",
           "quorvel_build_info gauge  quorvel_build_info {'version': '1.0.1'} 1\n",
           "quorvel_user_day_sent_bytes gauge bytes quorvel_user_day_sent_bytes {'user': 'anna'} "
           "5000\n",
           "quorvel_user_day_received_bytes gauge bytes quorvel_user_day_received_bytes {'user': "
           "'b\"o\\\\b\\n'} 40\n",
           "quorvel_user_day_sent_bytes {'user': '\xEF\xBF\xBD\xEF\xBF\xBD bad'} 3000\n",
           "quorvel_user_day_sent_bytes {'user': '(other)'} 1000\n",
       })
    EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\nin:\n" << outcome.output;
}

TEST(MetricsPeerTest, TheReportParsesAsJsonWithTheNamesIntact) {
  SampleFigures figures = ExampleFigures();
  nlohmann::json report = nlohmann::json::parse(RenderReportJson(figures, true, "1.0.1"));
  EXPECT_EQ(report["version"], "1.0.1");
  EXPECT_EQ(report["up"], true);
  EXPECT_EQ(report["last_sample_timestamp"], 1'796'636'400);
  EXPECT_EQ(report["periods"]["month"]["sent"],
            nlohmann::json({4'000'000'000LL, 4'000'000'001LL, 4'000'000'002LL, 4'000'000'003LL,
                            4'000'000'004LL}));
  EXPECT_EQ(report["periods"]["hour"]["received"][4], 1'000'004);
  EXPECT_EQ(report["total"]["sent"], 9'876'543'210LL);
  EXPECT_EQ(report["last_10_seconds"]["received"], 40'000);
  EXPECT_EQ(report["counter_resets"], 2);
  EXPECT_EQ(report["session_count"], 4);
  EXPECT_EQ(report["active_users"], nlohmann::json({"anna", "b\"o\\b\n"}));
  EXPECT_EQ(report["open_file_count"], 2);
  EXPECT_EQ(report["open_files"][0]["path"], "D:\\share\\r\u00e9sum\u00e9.txt");
  EXPECT_EQ(report["open_files"][1]["path"], "/srv/x\ufffdy");
  EXPECT_EQ(report["open_files"][1]["user"], "b\"o\\b\n");

  nlohmann::json hidden = nlohmann::json::parse(RenderReportJson(figures, false, "1.0.1"));
  EXPECT_FALSE(hidden.contains("open_files"));
  EXPECT_EQ(hidden["open_file_count"], 2);

  nlohmann::json before = nlohmann::json::parse(RenderReportJson(SampleFigures{}, false, "1"));
  for (const char* unknown : {"last_sample_timestamp", "periods", "total", "last_10_seconds",
                              "session_count", "active_users", "open_file_count"})
    EXPECT_TRUE(before[unknown].is_null()) << unknown;
  EXPECT_EQ(before["up"], false);
}

TEST(MetricsPeerTest, DaysParseAsJson) {
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  store.WriteDaySlot("2026-02-28", 1, {7, 8});
  DayHistory days(store);
  platform::HttpReply reply = days.Serve({{"from", "2026-02-27"}, {"to", "2026-03-01"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  nlohmann::json parsed = nlohmann::json::parse(reply.body);
  EXPECT_EQ(parsed["from"], "2026-02-27");
  ASSERT_EQ(parsed["days"].size(), 1u);
  EXPECT_EQ(parsed["days"][0]["date"], "2026-02-28");
  EXPECT_EQ(parsed["days"][0]["hours"].size(), 24u);
  EXPECT_EQ(parsed["days"][0]["hours"][1], nlohmann::json({7, 8}));
  EXPECT_EQ(parsed["days"][0]["hours"][2], nlohmann::json({0, 0}));
}

TEST(MetricsPeerTest, UsersParseAsJsonLargestFirst) {
  platform::FakeProfileFiles files;
  PeerDayStore store{files, "users"};
  store.WriteDay("2026-12-01", {{{"anna", {1, 2}}, {"b\"o\\b\n", {50, 50}}}, {}});
  store.WriteDay("2026-12-02",
                 {{{"anna", {100, 0}}, {kUnattributedRow, {3, 3}}}, {{"10.0.0.1", {7, 8}}}});
  PeerHistory shown(store, true);
  platform::HttpReply reply = shown.Serve({{"from", "2026-12-01"}, {"to", "2026-12-02"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  nlohmann::json parsed = nlohmann::json::parse(reply.body);
  EXPECT_EQ(parsed["by"], "user");
  EXPECT_EQ(parsed["count"], 3);
  EXPECT_EQ(parsed["sent"], 154);
  EXPECT_EQ(parsed["received"], 55);
  EXPECT_EQ(parsed["rows"], nlohmann::json::parse(R"json([
      {"name": "anna", "sent": 101, "received": 2},
      {"name": "b\"o\\b\n", "sent": 50, "received": 50},
      {"name": "(unattributed)", "sent": 3, "received": 3}])json"));

  nlohmann::json clients = nlohmann::json::parse(
      shown.Serve({{"from", "2026-12-02"}, {"to", "2026-12-02"}, {"by", "client"}}).body);
  EXPECT_EQ(clients["rows"],
            nlohmann::json::parse(R"([{"name": "10.0.0.1", "sent": 7, "received": 8}])"));

  PeerHistory hidden(store, false);
  nlohmann::json counted =
      nlohmann::json::parse(hidden.Serve({{"from", "2026-12-01"}, {"to", "2026-12-02"}}).body);
  EXPECT_EQ(counted["count"], 3);
  EXPECT_FALSE(counted.contains("rows"));
}

TEST(MetricsPeerTest, AUsersQueryThatCannotBeAnsweredIsABadRequest) {
  platform::FakeProfileFiles files;
  PeerDayStore store{files, "users"};
  PeerHistory users(store, true);
  const std::map<std::string, std::string> bad[] = {
      {},
      {{"from", "2026-12-01"}},
      {{"from", "2026-12-01"}, {"to", "2026-02-30"}},
      {{"from", "2026-12-02"}, {"to", "2026-12-01"}},
      {{"from", "2020-01-01"}, {"to", "2026-12-01"}},
      {{"from", "2026-12-01"}, {"to", "2026-12-01"}, {"by", "share"}},
  };
  for (const auto& query : bad) EXPECT_EQ(users.Serve(query).status, 400);
}

}  // namespace
