// The real agent's traffic page as a real browser shows it: headless Chromium
// with and without scripts, against the figures of /api/days and the day file
// while a private smbd moves known bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/metrics/page_markup.h"
#include "agent_process.h"
#include "support/child_process.h"
#include "support/day_file_record.h"
#include "support/free_port.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";
const char* const kChromium = "/usr/bin/chromium";
constexpr int64_t kFileSize = 3'000'000;

std::string Fetch(const std::string& url) {
  int exitCode = -1;
  std::string body = RunAndCapture({"/usr/bin/curl", "-s", "--max-time", "10", url}, &exitCode);
  return exitCode == 0 ? body : std::string();
}

std::string DayKey(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[16];
  return {text, std::strftime(text, sizeof text, "%Y-%m-%d", &parts)};
}

struct Browser {
  int exitCode = -1;
  std::string output;  // what it printed: the DOM for --dump-dom
  std::string log;     // its errors and console messages
};

class TrafficPageBrowser : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
    if (!std::filesystem::exists(kChromium))
      GTEST_SKIP() << "chromium is not installed (Debian: apt-get install chromium)";
    ASSERT_TRUE(smbd_.Start()) << "smbd did not answer; see its log in the temp directory";
    WriteFileBytes(directory_.Path("upload"), std::string(kFileSize, 'q'));
    port_ = FreePort();
    agent_ = std::make_unique<AgentProcess>(
        kSettingsHeader + "metrics_show_names=1\n",
        std::vector<std::pair<std::string, std::string>>{
            {"QUORVEL_SMB_CONF", smbd_.Conf()},
            {"QUORVEL_METRICS_LISTEN", "127.0.0.1:" + std::to_string(port_)},
            {"QUORVEL_REQUEST_SOCKET", directory_.Path("request.sock")},
            {"TZ", "UTC"}});
    ASSERT_TRUE(agent_->WaitForNotification("READY=1"));
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Chromium headless on the URL with the options, a profile of its own
  // each run; stopped with the test when it does not end. Scripts are turned
  // off in the profile: --blink-settings=scriptEnabled=false leaves the
  // headless browser unable to dump the DOM or take a screenshot.
  Browser RunChromium(const std::string& url, std::vector<std::string> options,
                      bool scripts = true) {
    std::string name = "chromium" + std::to_string(++runs_);
    if (!scripts) {
      std::filesystem::create_directories(directory_.Path(name + "-profile/Default"));
      WriteFileBytes(directory_.Path(name + "-profile/Default/Preferences"),
                     R"({"profile":{"default_content_setting_values":{"javascript":2}}})");
    }
    std::vector<std::string> command = {
        kChromium,        "--headless=new",
        "--no-sandbox",   "--disable-gpu",
        "--no-first-run", "--enable-logging=stderr",
        "--v=0",          "--user-data-dir=" + directory_.Path(name + "-profile")};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(url);
    // The DOM goes to the output, the log to the errors: kept apart.
    std::string script = "exec \"$@\" 2>" + directory_.Path(name + ".log");
    std::vector<std::string> shell = {"/bin/sh", "-c", script, "sh"};
    shell.insert(shell.end(), command.begin(), command.end());
    ChildProcess browser(shell, Input::kNone, directory_.Path(name + ".out"));
    Browser result;
    result.exitCode = browser.Wait(90s);
    browser.Stop();
    result.output = ReadFileBytes(directory_.Path(name + ".out"));
    result.log = ReadFileBytes(directory_.Path(name + ".log"));
    return result;
  }

  TempDirectory directory_;
  PrivateSmbd smbd_{"count"};
  std::unique_ptr<AgentProcess> agent_;
  int port_ = 0;
  int runs_ = 0;
};

// The chart's row of the label; none when it has none.
std::optional<ChartRow> RowOf(const PageChart& chart, const std::string& label) {
  for (const ChartRow& row : chart.table)
    if (row.label == label) return row;
  return std::nullopt;
}

// Lines of the browser's log that tell of a blocked load or a script error.
std::string Complaints(const std::string& log) {
  std::string found;
  static const std::regex kComplaint("Content Security Policy|Refused to|Uncaught|SyntaxError");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (std::regex_search(line, kComplaint)) found += line + "\n";
    start = end + 1;
  }
  return found;
}

TEST_F(TrafficPageBrowser, ShowsTheDaysFiguresWithAndWithoutScriptsUnderItsPolicy) {
  // Bytes count from the first sample on.
  ASSERT_TRUE(WaitUntil(
      [&] {
        json report = json::parse(Fetch(Url("/api/report")), nullptr, false);
        return report.is_object() && report["up"] == true;
      },
      20s));
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + directory_.Path("upload") + " file; get file " +
                                  directory_.Path("download"))),
            0)
      << "smbclient could not move the file";

  // Once a sample has written the bytes, the day file, /api/days and the
  // page agree, and nothing moves them any more.
  std::string day;
  std::optional<std::array<int64_t, 48>> record;
  json days;
  ASSERT_TRUE(WaitUntil(
      [&] {
        json report = json::parse(Fetch(Url("/api/report")), nullptr, false);
        if (!report.is_object() || !report["last_sample_timestamp"].is_number()) return false;
        day = DayKey(report["last_sample_timestamp"].get<int64_t>());
        record = DayRecord(agent_->FilePath("RidiZorivoz.log"), day);
        days = json::parse(Fetch(Url("/api/days?from=" + day + "&to=" + day)), nullptr, false);
        if (!record || days.is_discarded() || days["days"].size() != 1) return false;
        int64_t sent = 0;
        for (size_t h = 0; h < 24; ++h) sent += (*record)[2 * h];
        return sent >= kFileSize && report["periods"]["day"]["sent"][0] == sent;
      },
      30s))
      << "day file: " << ReadFileBytes(agent_->FilePath("RidiZorivoz.log"));

  // Past the script's first turn: without scripts the page stays as served,
  // with them it has been read again and swapped in.
  Browser still = RunChromium(Url("/"), {"--virtual-time-budget=15000", "--dump-dom"}, false);
  ASSERT_EQ(still.exitCode, 0) << still.log;
  Browser live = RunChromium(Url("/"), {"--virtual-time-budget=15000", "--dump-dom"});
  ASSERT_EQ(live.exitCode, 0) << live.log;
  EXPECT_NE(live.output.find("<main id=\"page\" data-refreshed=\"1\">"), std::string::npos)
      << "the script read the page again and swapped it in:\n"
      << live.output.substr(0, 2000);
  EXPECT_EQ(still.output.find("data-refreshed"), std::string::npos);

  for (const Browser* shown : {&still, &live}) {
    std::vector<PageChart> charts = ReadCharts(shown->output);
    ASSERT_EQ(charts.size(), 3u) << shown->output.substr(0, 3000) << shown->log;
    std::optional<ChartRow> today = RowOf(charts[1], day);
    ASSERT_TRUE(today) << day;
    int64_t sent = 0, received = 0;
    for (size_t h = 0; h < 24; ++h) {
      sent += (*record)[2 * h];
      received += (*record)[2 * h + 1];
      char label[24];
      std::snprintf(label, sizeof label, "%s %02zu:00", day.c_str(), h);
      std::optional<ChartRow> hour = RowOf(charts[0], label);
      if (!hour) continue;  // an hour still to come
      EXPECT_EQ(hour->sent, days["days"][0]["hours"][h][0].get<int64_t>()) << label;
      EXPECT_EQ(hour->received, days["days"][0]["hours"][h][1].get<int64_t>()) << label;
      EXPECT_EQ(hour->sent, (*record)[2 * h]) << label;
      EXPECT_EQ(hour->received, (*record)[2 * h + 1]) << label;
    }
    EXPECT_EQ(today->sent, sent);
    EXPECT_EQ(today->received, received);
    EXPECT_EQ(charts[0].bars, charts[0].table);
    EXPECT_EQ(charts[1].bars, charts[1].table);
    std::optional<ChartRow> month = RowOf(charts[2], day.substr(0, 7));
    ASSERT_TRUE(month);
    EXPECT_GE(month->sent, sent);
  }
  EXPECT_EQ(Complaints(still.log), "") << still.log;
  EXPECT_EQ(Complaints(live.log), "") << live.log;

  // Screenshots of the page, with scripts and without, against one of a blank
  // page of the same size: charts and tables make an image far larger than
  // one colour does.
  const std::vector<std::string> size = {"--window-size=1000,1500", "--hide-scrollbars"};
  std::string blank = directory_.Path("blank.png");
  std::vector<std::string> options = size;
  options.push_back("--screenshot=" + blank);
  ASSERT_EQ(RunChromium("about:blank", options).exitCode, 0);
  std::string empty = ReadFileBytes(blank);
  ASSERT_EQ(empty.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
  for (bool scripts : {true, false}) {
    SCOPED_TRACE(scripts ? "scripts on" : "scripts off");
    std::string shot = directory_.Path(scripts ? "page.png" : "still.png");
    options = size;
    options.push_back("--screenshot=" + shot);
    Browser page = RunChromium(Url("/"), options, scripts);
    ASSERT_EQ(page.exitCode, 0) << page.log;
    EXPECT_EQ(Complaints(page.log), "") << page.log;
    std::string image = ReadFileBytes(shot);
    ASSERT_EQ(image.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_GT(image.size(), 8 * empty.size()) << image.size() << " against " << empty.size();
  }
  // Where the README's picture comes from.
  if (const char* keep = std::getenv("QUORVEL_KEEP_SCREENSHOT"))
    std::filesystem::copy_file(directory_.Path("page.png"), keep,
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
