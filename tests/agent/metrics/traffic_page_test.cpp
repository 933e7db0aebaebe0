/*
 * Serves the traffic page over a fake clock, fake profile files and the stores, then reads back
 * its HTML to check the charts, status lines, peer tables, escaping of names, byte units and the
 * Content-Security-Policy. PageParts builds one page together with what it uses. Each test fills
 * the stores or publishes figures, sets the clock and calls Serve. ReadCharts and ExpectChart
 * compare every chart row, including the empty ones.
 */
#include "agent/metrics/traffic_page.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/metrics/byte_units.h"
#include "agent/metrics/example_figures.h"
#include "agent/metrics/html_text.h"
#include "agent/metrics/page_markup.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "fake_zone_clock.h"
#include "support/log_text.h"

namespace {

// The page over the fakes, its clock's local time UTC plus offset seconds.
struct PageParts {
  // Members are built in declaration order, not in init-list order, so the clock, stores and
  // figures exist before the page, which is declared last.
  PageParts(int64_t offset, bool showNames, std::string serverName = "fs1")
      : clock(offset, {}),
        page(figures, store, peerStore, clock, showNames, "1.0.1", std::move(serverName)) {}

  platform::FakeZoneClock clock;
  FakeLog log{clock.utc};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  PeerDayStore peerStore{files, "users"};
  LatestFigures figures;
  TrafficPage page;
};

// The periods with bytes; every other period of the chart must show zeros.
using Expected = std::map<std::string, TrafficPair>;

// Checks a chart's row count, its first and last labels, that its bars hold the same rows as its
// table, and every row's bytes. Rows named in expected must match, and all others must be zero.
// Counting the labels found makes the check fail when an expected label lies outside the chart.
void ExpectChart(const PageChart& chart, size_t size, const std::string& first,
                 const std::string& last, const Expected& expected) {
  SCOPED_TRACE(chart.caption);
  ASSERT_EQ(chart.table.size(), size);
  EXPECT_EQ(chart.bars, chart.table);
  EXPECT_EQ(chart.table.front().label, first);
  EXPECT_EQ(chart.table.back().label, last);
  size_t found = 0;
  for (const ChartRow& row : chart.table) {
    auto it = expected.find(row.label);
    TrafficPair want = it == expected.end() ? TrafficPair{} : it->second;
    found += it != expected.end();
    EXPECT_EQ(row.sent, want.sent) << row.label;
    EXPECT_EQ(row.received, want.received) << row.label;
  }
  EXPECT_EQ(found, expected.size());
}

TEST(TrafficPageTest, ChartsHoldTheStoresFiguresAcrossTheEndsOfDayMonthAndYear) {
  // The same local instant, 2027-01-01 00:30, in UTC and in a zone an hour ahead.
  struct Case {
    int64_t offset;
    int64_t utc;
  } cases[] = {{0, platform::UtcTime(2027, 1, 1, 0, 30, 0)},
               {3600, platform::UtcTime(2026, 12, 31, 23, 30, 0)}};
  // Both cases put local time at 2027-01-01 00:30, so the same day keys must land in the same rows
  // whatever the offset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    PageParts parts(c.offset, false);
    parts.clock.utc.now = c.utc;
    TrafficStore& store = parts.store;
    // The writes sit just outside and just inside each chart's span. The 48 hours end at the
    // current hour, 2027-01-01 00:00, and start at 2026-12-30 01:00, so slot 0 of 2026-12-30 falls
    // out of the hourly chart but still counts in its day.
    store.WriteDaySlot("2025-12-31", 0, {15, 16});  // before the 13 months
    store.WriteDaySlot("2026-01-15", 0, {13, 14});
    store.WriteDaySlot("2026-12-01", 0, {9, 10});  // before the 31 days
    store.WriteDaySlot("2026-12-02", 5, {11, 12});
    store.WriteDaySlot("2026-12-30", 0, {100, 101});  // before the 48 hours
    store.WriteDaySlot("2026-12-30", 1, {3, 4});
    store.WriteDaySlot("2026-12-31", 23, {5, 6});
    store.WriteDaySlot("2027-01-01", 0, {7, 8});

    std::vector<PageChart> charts = ReadCharts(parts.page.Serve().body);
    ASSERT_EQ(charts.size(), 3u);
    ExpectChart(
        charts[0], 48, "2026-12-30 01:00", "2027-01-01 00:00",
        {{"2026-12-30 01:00", {3, 4}}, {"2026-12-31 23:00", {5, 6}}, {"2027-01-01 00:00", {7, 8}}});
    // Day 2026-12-30 adds its two slots: 100+3 = 103 sent and 101+4 = 105 received.
    ExpectChart(charts[1], 31, "2026-12-02", "2027-01-01",
                {{"2026-12-02", {11, 12}},
                 {"2026-12-30", {103, 105}},
                 {"2026-12-31", {5, 6}},
                 {"2027-01-01", {7, 8}}});
    // December 2026 adds 9+11+100+3+5 = 128 sent and 10+12+101+4+6 = 133 received. 2025-12-31 lies
    // before the thirteenth month back and leaves no row.
    ExpectChart(charts[2], 13, "2026-01", "2027-01",
                {{"2026-01", {13, 14}}, {"2026-12", {128, 133}}, {"2027-01", {7, 8}}});
    int64_t now = parts.clock.Now();
    // MonthSum counts months back from the current one: 1 gives December 2026's 128/133, and 12
    // gives January 2026's 13/14.
    EXPECT_EQ(store.MonthSum(now, 1), (TrafficPair{128, 133}));
    EXPECT_EQ(store.MonthSum(now, 12), (TrafficPair{13, 14}));
  }
}

TEST(TrafficPageTest, ShowsTheServerTheVersionTheLastReadAndTheCurrentPeriods) {
  PageParts parts(0, false);
  parts.clock.utc.now = platform::UtcTime(2026, 12, 7, 9, 0, 5);
  std::string before = parts.page.Serve().body;
  EXPECT_NE(before.find("<h1>Quorvel Agent on fs1</h1>"), std::string::npos);
  EXPECT_NE(before.find("Version 1.0.1."), std::string::npos);
  EXPECT_NE(before.find("No counter read has succeeded yet."), std::string::npos);

  // The example figures come out as the rows below, and their sample time is shown as the last
  // good read.
  SampleFigures figures = ExampleFigures();
  figures.sampleTime = platform::UtcTime(2026, 12, 7, 9, 0, 0);
  parts.figures.Publish(std::make_shared<const SampleFigures>(figures));
  std::string page = parts.page.Serve().body;
  EXPECT_NE(page.find("The last counter read succeeded at 2026-12-07 09:00:00."),
            std::string::npos);
  for (const char* row : {
           "<th scope=\"row\">This hour</th><td>1.00 GB</td><td>1.00 MB</td>",
           "<th scope=\"row\">Today</th><td>2.00 GB</td><td>2.00 MB</td>",
           "<th scope=\"row\">This week</th><td>3.00 GB</td><td>3.00 MB</td>",
           "<th scope=\"row\">This month</th><td>4.00 GB</td><td>4.00 MB</td>",
           "<th scope=\"row\">Last 10 seconds</th><td>300 kB/s</td><td>4.00 kB/s</td>",
       })
    EXPECT_NE(page.find(row), std::string::npos) << row;

  // With up false, the page still shows the time of the sample it holds, now named as the last
  // success.
  figures.up = false;
  parts.figures.Publish(std::make_shared<const SampleFigures>(figures));
  EXPECT_NE(
      parts.page.Serve().body.find(
          "The last counter read failed; the last that succeeded was at 2026-12-07 09:00:00."),
      std::string::npos);
}

TEST(TrafficPageTest, LinksToTheOtherPagesStay) {
  PageParts parts(0, false);
  std::string page = parts.page.Serve().body;
  for (const char* link : {"<a href=\"/metrics\">", "<a href=\"/api/report\">",
                           "<a href=\"/api/days\">", "<a href=\"/api/users\">"})
    EXPECT_NE(page.find(link), std::string::npos) << link;
}

// Builds users user1 to userN with i*1000 bytes sent and i received, so a higher number means a
// larger total.
PeerTable Rows(int count) {
  PeerTable table;
  for (int i = 1; i <= count; ++i) table["user" + std::to_string(i)] = {i * 1000, i};
  return table;
}

TEST(TrafficPageTest, PeersShowTheLargestTenByNameOnlyWithTheSetting) {
  for (bool showNames : {false, true}) {
    SCOPED_TRACE(showNames);
    PageParts parts(0, showNames);
    parts.clock.utc.now = platform::UtcTime(2026, 12, 14, 12, 0, 0);
    // Today's users sum to 1000*(1+...+15) = 120000 sent ("120 kB") and 120 received ("120 B"),
    // the All row checked below. The month adds "early" from 2026-12-01 to reach 16 names, while
    // 2026-11-30 belongs to the month before.
    parts.peerStore.WriteDay("2026-12-14", {Rows(15), {{"10.0.0.7", {5, 6}}}});
    parts.peerStore.WriteDay("2026-12-01", {{{"early", {1'000'000, 0}}}, {}});
    parts.peerStore.WriteDay("2026-11-30", {{{"november", {1, 1}}}, {}});
    std::string page = parts.page.Serve().body;
    EXPECT_NE(page.find("<caption>Users today (15)</caption>"), std::string::npos);
    EXPECT_NE(page.find("<caption>Clients today (1)</caption>"), std::string::npos);
    EXPECT_NE(page.find("<caption>Users this month (16)</caption>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th scope=\"row\">All</th><td>120 kB</td><td>120 B</td></tr>"),
              std::string::npos);
    EXPECT_EQ(page.find("november"), std::string::npos);
    // user15 to user6 are the ten largest; user5 is left out.
    for (const char* name : {"user15", "user6", "10.0.0.7", "early"})
      EXPECT_EQ(page.find(std::string(">") + name + "<") != std::string::npos, showNames) << name;
    EXPECT_EQ(page.find(">user5<"), std::string::npos);
    if (showNames) {
      // Rows come largest first.
      EXPECT_LT(page.find(">user15<"), page.find(">user14<"));
    }
  }
}

TEST(TrafficPageTest, TheMonthTakesInTodaysLatestRecordAndTheDaysBeforeIt) {
  PageParts parts(0, true);
  parts.clock.utc.now = platform::UtcTime(2026, 12, 14, 12, 0, 0);
  parts.peerStore.WriteDay("2026-12-13", {{{"anna", {1000, 0}}}, {}});
  parts.peerStore.WriteDay("2026-12-14", {{{"anna", {2000, 0}}}, {}});
  const std::string month = "<caption>Users this month (1)</caption>";
  // Returns the 7 characters after "All</th><td>" (12 characters) in the month table, which is its
  // sent total.
  auto monthAll = [&] {
    std::string page = parts.page.Serve().body;
    size_t table = page.find(month);
    return page.substr(page.find("All</th><td>", table) + 12, 7);
  };
  EXPECT_EQ(monthAll(), "3.00 kB");
  // Rewriting today's record replaces it: 1000 + 5000 = 6000, not 8000.
  parts.peerStore.WriteDay("2026-12-14", {{{"anna", {5000, 0}}}, {}});
  EXPECT_EQ(monthAll(), "6.00 kB");
  parts.clock.utc.now = platform::UtcTime(2026, 12, 15, 0, 0, 1);
  // A day later, 1000 + 5000 + 4000 = 10000 shows as "10.0 kB".
  parts.peerStore.WriteDay("2026-12-15", {{{"anna", {4000, 0}}}, {}});
  EXPECT_EQ(monthAll(), "10.0 kB");
  // In January the month holds no December day, so it has no users.
  parts.clock.utc.now = platform::UtcTime(2027, 1, 1, 0, 0, 1);
  EXPECT_NE(parts.page.Serve().body.find("<caption>Users this month (0)</caption>"),
            std::string::npos);
}

TEST(TrafficPageTest, HostileNamesComeOutAsTextOnly) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c", "a&quot;b&#39;c"},
      {"x]]>y", "x]]&gt;y"},
      {"&amp;", "&amp;amp;"},
      {"bad\xff\xc3(", "bad\xef\xbf\xbd\xef\xbf\xbd("},
      {"\xe2\x80\xae"
       "evil",
       "[U+202E]evil"},
      {"\xe2\x81\xa6iso\xe2\x81\xa9", "[U+2066]iso[U+2069]"},
      {"tab\there", "tab[U+0009]here"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  PageParts parts(0, true, "<b>srv\xe2\x80\xae</b>");
  parts.clock.utc.now = platform::UtcTime(2026, 12, 14, 12, 0, 0);
  PeerDay day;
  int64_t bytes = 1;
  // Each name gets a different sent count, so every name keeps its own row. With nine names, all
  // fit among the ten shown.
  for (const Case& c : cases) day.users[c.name] = {bytes++, 0};
  // A client address shaped to close the table must still come out as text.
  day.clients["</td></tr></table><img src=x>"] = {1, 1};
  ASSERT_TRUE(parts.peerStore.WriteDay("2026-12-14", day));
  std::string page = parts.page.Serve().body;
  // An empty result from MarkupFault means the whole page parses without fault.
  EXPECT_EQ(MarkupFault(page), "");
  for (const Case& c : cases) {
    // HtmlText is checked on its own first, then the same text must appear between tags in the
    // page.
    EXPECT_EQ(HtmlText(c.name), c.shown) << c.name;
    EXPECT_NE(page.find(std::string(">") + c.shown + "<"), std::string::npos) << c.shown;
  }
  // The server name passed to the page goes through the same escaping in the heading.
  EXPECT_NE(page.find("<h1>Quorvel Agent on &lt;b&gt;srv[U+202E]&lt;/b&gt;</h1>"),
            std::string::npos);
}

TEST(TrafficPageTest, BytesScaleByThousands) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1234, "1.23 kB"},
      {9995, "10.0 kB"},
      {12345, "12.3 kB"},
      {12350, "12.4 kB"},
      {999499, "999 kB"},
      {999500, "1.00 MB"},
      {45'600'000, "45.6 MB"},
      {789'000'000'000, "789 GB"},
      {1'500'000'000'000, "1.50 TB"},
      {123'456'000'000'000'000, "123456 TB"},
      {-2500, "-2.50 kB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteUnitsText(c.bytes), c.text) << c.bytes;
}

TEST(TrafficPageTest, ThePolicyAdmitsTheOwnScriptAndStyleByHashOnly) {
  PageParts parts(0, false);
  platform::HttpReply reply = parts.page.Serve();
  EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
  const std::string& policy = reply.contentSecurityPolicy;
  // rfind at position 0 checks that the policy starts with these words: everything is refused by
  // default, and scripts are admitted by hash.
  EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'sha256-", 0), 0u) << policy;
  EXPECT_NE(policy.find("; style-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; connect-src 'self'"), std::string::npos) << policy;
  // None of these substrings may appear anywhere, so no source is admitted by keyword, scheme or
  // wildcard.
  for (const char* loose : {"unsafe", "http", "*", "data:"})
    EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
  std::string page = reply.body;
  EXPECT_EQ(MarkupFault(page), "");
  // A hash-only style-src blocks style attributes, so the markup must hold none.
  EXPECT_EQ(page.find("style="), std::string::npos);
  // No event handler attribute (" onload=" and the like).
  for (size_t at = page.find(" on"); at != std::string::npos; at = page.find(" on", at + 1)) {
    size_t letters = page.find_first_not_of("abcdefghijklmnopqrstuvwxyz", at + 3);
    EXPECT_FALSE(letters > at + 3 && letters != std::string::npos && page[letters] == '=')
        << page.substr(at, 20);
  }
}

}  // namespace
