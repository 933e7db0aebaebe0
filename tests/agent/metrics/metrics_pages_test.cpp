#include "agent/metrics/metrics_pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/metrics/example_figures.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "support/log_text.h"

namespace {

class MetricsPagesTest : public testing::Test {
 protected:
  platform::HttpReply Get(const std::string& path, const std::string& accept = "",
                          std::map<std::string, std::string> query = {}) {
    return pages.Serve({path, std::move(query), accept});
  }

  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  LatestFigures figures;
  PeerDayStore peerStore{files, "users"};
  MetricsPages pages{figures, store, peerStore, clock, false, "1.0.1", "server"};
};

TEST_F(MetricsPagesTest, EachPathHasItsPageAndAnyOtherIsNotFound) {
  struct Case {
    const char* path;
    int status;
    const char* contentType;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"/api/report", 200, "application/json"},
      {"/api/days", 400, "text/plain; charset=utf-8"},
      {"/metrics/", 404, "text/plain; charset=utf-8"},
      {"/METRICS", 404, "text/plain; charset=utf-8"},
      {"/api", 404, "text/plain; charset=utf-8"},
      {"", 404, "text/plain; charset=utf-8"},
      {"/../etc/passwd", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    platform::HttpReply reply = Get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.contentType, c.contentType) << c.path;
    EXPECT_FALSE(reply.body.empty()) << c.path;
  }
  std::string landing = Get("/").body;
  for (const char* link : {"href=\"/metrics\"", "href=\"/api/report\"", "href=\"/api/days\""})
    EXPECT_NE(landing.find(link), std::string::npos) << link;
}

TEST_F(MetricsPagesTest, PagesShowTheLatestPublishedFigures) {
  EXPECT_NE(Get("/metrics").body.find("\nquorvel_up 0\n"), std::string::npos);
  figures.Publish(std::make_shared<const SampleFigures>(ExampleFigures()));
  platform::HttpReply scrape = Get("/metrics", "application/openmetrics-text;version=1.0.0");
  EXPECT_EQ(scrape.contentType, "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_NE(scrape.body.find("\nquorvel_up 1\n"), std::string::npos);
  EXPECT_NE(scrape.body.find("\nquorvel_sent_bytes_total 9876543210\n"), std::string::npos);
  EXPECT_NE(Get("/api/report").body.find("\"up\":true"), std::string::npos);
}

TEST_F(MetricsPagesTest, OpenFilesShowOnlyWithTheSetting) {
  figures.Publish(std::make_shared<const SampleFigures>(ExampleFigures()));
  EXPECT_EQ(Get("/api/report").body.find("share"), std::string::npos);
  MetricsPages showing{figures, store, peerStore, clock, true, "1.0.1", "server"};
  EXPECT_NE(showing.Serve({"/api/report", {}, ""}).body.find("\"path\":\"D:\\\\share\\\\"),
            std::string::npos);
}

TEST_F(MetricsPagesTest, DaysComeFromTheStore) {
  store.WriteDaySlot("2026-12-07", 0, {1, 2});
  platform::HttpReply reply = Get("/api/days", "", {{"from", "2026-12-07"}, {"to", "2026-12-07"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"hours\":[[1,2],"), std::string::npos) << reply.body;
}

}  // namespace
