// The report's text, byte for byte: the store on real profile files, a
// scripted file server and a console endpoint that records every write.
#include "agent/traffic/traffic_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "agent/console/console.h"
#include "agent/traffic/period_totals.h"
#include "agent/traffic/report_lines.h"
#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "fake_file_server.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"

namespace {

using platform::UtcTime;

// kMin is stored below as an hour figure; its millions, -9,223,372,036,854, are too wide for a
// column, and the report is expected to print them as -72,036,854M, keeping the low digits.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMillion = 1000000;
// Added to every stored figure: even summed over a month it stays below a
// million, so only truncation keeps the printed figures whole.
constexpr int64_t kResidue = 4321;
// Never printed; a report that shows it has read the wrong member.
constexpr int64_t kReceived = 777777777777777;

// The report's two heading lines as a full report writes them; the second, 72 characters plus its
// newline, is also the ruler whose ')' positions every figure line's 'M' must match.
constexpr const char* kHeaderLine1 =
    "Disk traffic over network                          Quorvel 1.0.1\n";
constexpr const char* kHeaderLine2 =
    "DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)\n";

// Sent comes first and received second, as in the stored records and in the counter samples.
TrafficPair Counters(int64_t sent, int64_t received) { return {sent, received}; }

// The lines of a text, each with its newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A last line without a newline is kept whole as its own element, so a missing final newline
  // shows as a mismatch instead of vanishing.
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// Where the characters of a line are found.
std::vector<size_t> Positions(const std::string& line, char character) {
  std::vector<size_t> positions;
  // Positions come out in rising order, so two vectors are equal only when the same columns hold
  // the character and no extra one appears.
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == character) positions.push_back(i);
  return positions;
}

// Local time is UTC; the report reads the store and the server and writes to `console`.
class TrafficReportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Opening and probing attaches the recording console before any test writes; Clear then
    // empties the record, so each test's text and write list start empty.
    endpoint.Open();
    endpoint.Probe();
    console.Clear();
  }

  std::string Text() const { return console.text; }

  // Returns the text so far and empties the record, so each loop case below sees only its own
  // line.
  std::string TakeText() {
    std::string text = Text();
    console.Clear();
    return text;
  }

  // Whole millions in one hour slot of a day; slots must come in rising order.
  void StoreDay(int64_t moment, int slot, int64_t millions) {
    // The day is keyed by moment's date and slot is the hour of day; the sent half is whole
    // millions plus kResidue, the received half kReceived.
    store.WriteDaySlot(store.DayKey(moment), slot, {millions * kMillion + kResidue, kReceived});
  }

  void StoreHour(int64_t moment, int64_t sent) {
    // Unlike StoreDay, the sent figure is stored as given, so callers add kResidue themselves and
    // can store negatives or kMin.
    store.WriteHour(store.HourKey(moment), {sent, kReceived});
  }

  TempDirectory directory;
  platform::FakeClock clock;
  platform::FakeFileServer server;
  FakeLog log{clock};
  // Members are built in declaration order: files, clock, log and directory exist before store,
  // and endpoint and store before report, which is given all three.
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  TrafficStore store{*files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                     log.log};
  RecordingConsole console;
  Console endpoint{log.log, clock, {}, console.Endpoints()};
  TrafficReport report{endpoint, store, server};
};

TEST_F(TrafficReportTest, AttachingConsoleGetsTheTenLineExample) {
  // Saturday 2024-11-23 14:30; its week began on Sunday the 17th.
  const int64_t now = UtcTime(2024, 11, 23, 14, 30, 0);
  // Noon keeps each day's key on its own date.
  auto day = [](int month, int dayOfMonth) { return UtcTime(2024, month, dayOfMonth, 12, 0, 0); };
  const int64_t today = day(11, 23);
  // Today's six slots sum to 2,345, the day's current column; with 1,987 + 2,500 + 3,100 + 1,302
  // from the earlier days of the week the week column is 11,234.
  StoreDay(today, 9, 1778);
  StoreDay(today, 10, 98);
  StoreDay(today, 11, 1);
  StoreDay(today, 12, 0);
  StoreDay(today, 13, 345);
  StoreDay(today, 14, 123);
  StoreDay(day(11, 22), 20, 1987);
  StoreDay(day(11, 21), 0, 2500);
  StoreDay(day(11, 19), 23, 3100);
  StoreDay(day(11, 18), 5, 1302);
  // The 12th alone fills week -1 (14,876); the 1st plus 30 October make week -3, 12,980 + 2,020 =
  // 15,000, and October's three days give month -1, 61,002.
  StoreDay(day(11, 12), 5, 14876);
  StoreDay(day(11, 5), 5, 9123);
  StoreDay(day(11, 1), 5, 12980);
  StoreDay(day(10, 30), 5, 2020);
  StoreDay(day(10, 22), 5, 12999);
  StoreDay(day(10, 5), 5, 45983);
  StoreDay(day(9, 10), 5, 57999);
  StoreDay(day(8, 31), 23, 3456);
  const int64_t hour = 3600;
  // Hour columns run back from now's hour; nothing is stored two hours back, so that column prints
  // 0M, and the figure five hours back lies beyond the last column and never appears.
  StoreHour(now, 123 * kMillion + kResidue);
  StoreHour(now - hour, 345 * kMillion + kResidue);
  StoreHour(now - 3 * hour, 1 * kMillion + kResidue);
  StoreHour(now - 4 * hour, 98 * kMillion + kResidue);
  StoreHour(now - 5 * hour, 555 * kMillion);
  // The pipe entry is left out of the listing; the other two print as owner then path.
  server.openFiles = {{u"C:\\data\\plan.doc", u"user1"},
                      {u"\\PIPE\\srvsvc", u"user1"},
                      {u"D:\\archive\\week48.zip", u"backup"}};
  // Only user1 and backup reach the line, in the server's order: the empty name is skipped and
  // carol, whose second field is 40, is left out.
  server.sessions = {{u"user1", 0}, {u"", 0}, {u"backup", 1}, {u"carol", 40}};
  // Only the sent difference, 65,536, is printed; received moves by 4,000 and shows nowhere as a
  // figure.
  const TrafficPair previous = Counters(0x1FFFF8000, 5000);
  const TrafficPair current = Counters(0x1FFFF8000 + 65536, 9000);

  endpoint.Close();  // a reader arrives at a fresh endpoint
  endpoint.Open();
  endpoint.Probe();
  // The ten-second line goes out before the full report, whose open-file lines precede its
  // headings, as the expected text shows.
  report.TenSecondLine(current, previous);
  report.Full(now);

  EXPECT_EQ(Text(),
            "\n"
            "10sec :      65,536 user1 backup\n"
            " user1 C:\\data\\plan.doc\n"
            " backup D:\\archive\\week48.zip\n"
            "Disk traffic over network                          Quorvel 1.0.1\n"
            "DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)\n"
            "month :      48,213M      61,002M      57,999M       3,456M           0M\n"
            "week  :      11,234M      14,876M       9,123M      15,000M      12,999M\n"
            "day   :       2,345M       1,987M       2,500M           0M       3,100M\n"
            "hour  :         123M         345M           0M           1M          98M\n");
  const std::string openFiles = " user1 C:\\data\\plan.doc\n backup D:\\archive\\week48.zip\n";
  EXPECT_NE(std::find(console.writes.begin(), console.writes.end(), openFiles),
            console.writes.end())
      << "the open files go out in one write";
  EXPECT_NE(
      std::find(console.writes.begin(), console.writes.end(), "10sec :      65,536 user1 backup\n"),
      console.writes.end())
      << "the sessions go out in the line's one write";

  console.Clear();
  // With neither counter moved the line carries no user names, although the server still lists
  // sessions.
  report.TenSecondLine(current, current);  // the next sample, the counters unmoved
  EXPECT_EQ(Text(), "10sec :           0\n");
}

TEST_F(TrafficReportTest, MonthLineInJanuaryStepsIntoTheYearBefore) {
  // From 15 January 2025 the columns are January, then December back to September 2024; 31 August,
  // January 2024 and February 2025 fall outside and must not leak in.
  StoreDay(UtcTime(2025, 1, 31, 0, 0, 0), 0, 1);
  StoreDay(UtcTime(2024, 12, 1, 0, 0, 0), 0, 2);
  StoreDay(UtcTime(2024, 11, 30, 0, 0, 0), 0, 3);
  StoreDay(UtcTime(2024, 10, 15, 0, 0, 0), 0, 4);
  StoreDay(UtcTime(2024, 9, 1, 0, 0, 0), 0, 5);
  StoreDay(UtcTime(2024, 8, 31, 0, 0, 0), 0, 60);
  StoreDay(UtcTime(2024, 1, 15, 0, 0, 0), 0, 70);
  StoreDay(UtcTime(2025, 2, 1, 0, 0, 0), 0, 80);

  const PeriodColumns months = PeriodTotals(store, Period::kMonth, UtcTime(2025, 1, 15, 12, 0, 0));

  EXPECT_EQ(PeriodText(Period::kMonth, months),
            "month :           1M           2M           3M           4M           5M\n");
}

TEST_F(TrafficReportTest, NegativeFiguresKeepTheColumnsUnderTheirHeads) {
  const int64_t now = UtcTime(2024, 3, 10, 8, 0, 0);
  const int64_t hour = 3600;
  // Negative figures keep a positive figure's width, and kMin three hours back shows cut to
  // -72,036,854M.
  StoreHour(now, -5 * kMillion);
  StoreHour(now - hour, -123 * kMillion);
  StoreHour(now - 2 * hour, -1234567 * kMillion);
  StoreHour(now - 3 * hour, kMin);
  StoreHour(now - 4 * hour, -12345 * kMillion);
  StoreDay(now, 0, 4);
  // 99 - 1,333 gives -1,234, printed with its sign and separator inside the field.
  const TrafficPair previous = Counters(1234 + 99, 0);

  report.Full(now);
  report.TenSecondLine(Counters(99, 0), previous);

  std::vector<std::string> lines = Lines(Text());
  // Two headings, four period lines and the ten-second line; nothing precedes them, since SetUp
  // cleared the record and the server lists no files.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "hour  :          -5M        -123M  -1,234,567M -72,036,854M     -12,345M\n");
  EXPECT_EQ(lines[6], "10sec :      -1,234\n");
  const std::vector<size_t> heads = Positions(kHeaderLine2, ')');
  // lines[2] to lines[5] are the month, week, day and hour lines; each must be 73 characters with
  // its newline and put every column's M under a ')' of the ruler.
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(lines[i].size(), 73u) << lines[i];
    EXPECT_EQ(Positions(lines[i], 'M'), heads) << lines[i];
  }
}

TEST_F(TrafficReportTest, SessionsAreListedOncePerLine) {
  // z, whose second field is 9, is dropped while c, a and b stay in the server's order, unsorted.
  server.sessions = {{u"c", 3}, {u"a", 0}, {u"b", 2}, {u"z", 9}};

  report.TenSecondLine(Counters(7, 0), Counters(0, 0));

  EXPECT_EQ(Text(), "10sec :           7 c a b\n");
  EXPECT_EQ(server.sessionListings, 1) << "each pass of the idle limit lists the sessions anew";
}

TEST_F(TrafficReportTest, NoListedFileLeavesNothingBeforeTheHeaders) {
  struct Case {
    const char* name;
    std::vector<platform::OpenFile> files;
    bool fails;
  };
  const Case cases[] = {
      {"nothing open", {}, false},
      {"only pipes", {{u"\\pipe\\lsarpc", u"a"}, {u"\\PIPE\\srvsvc", u"b"}}, false},
      {"enumeration fails", {{u"C:\\x", u"a"}}, true},
  };
  // In all three cases the heading must be the first write: no empty listing goes out ahead of it,
  // and pipe paths are dropped in either letter case.
  for (const Case& c : cases) {
    server.openFiles = c.files;
    server.openFilesFail = c.fails;
    report.Full(UtcTime(2024, 6, 1, 0, 0, 0));
    ASSERT_FALSE(console.writes.empty()) << c.name;
    EXPECT_EQ(console.writes.front(), kHeaderLine1) << c.name;
    console.Clear();
  }
}

TEST_F(TrafficReportTest, TenSecondLineShowsTheSentDifference) {
  struct Case {
    const char* name;
    int64_t previousSent, previousReceived, currentSent, currentReceived;
    const char* line;
  };
  // Only sent decides the figure, though a received-only move still lists the session; differences
  // wrap, so -1 to 5 is 6 and kMax to kMin is 1, and a figure wider than the field keeps its last
  // eleven characters, 234,567,890.
  const Case cases[] = {
      {"no traffic", 4000, 4000, 4000, 4000, "10sec :           0\n"},
      {"received only", 4000, 4000, 4000, 4100, "10sec :           0 a\n"},
      {"sent", 0x1FFFF8000, 0, 0x200008000, 0, "10sec :      65,536 a\n"},
      {"counters went back", 1333, 0, 99, 0, "10sec :      -1,234 a\n"},
      {"wraps past the top", -1, 0, 5, 0, "10sec :           6 a\n"},
      {"wraps past the sign", kMax, 0, kMin, 0, "10sec :           1 a\n"},
      {"more than the field holds", 0, 0, 1234567890, 0, "10sec : 234,567,890 a\n"},
  };
  server.sessions = {{u"a", 0}};
  for (const Case& c : cases) {
    const TrafficPair previous = Counters(c.previousSent, c.previousReceived);
    const TrafficPair current = Counters(c.currentSent, c.currentReceived);

    report.TenSecondLine(current, previous);

    EXPECT_EQ(TakeText(), c.line) << c.name;
  }
}

TEST_F(TrafficReportTest, NoListingWithoutAReader) {
  server.sessions = {{u"alice", 0}};
  server.openFiles = {{u"C:\\a.txt", u"alice"}};
  // With no reader attached, neither the line nor the report may ask the server for sessions or
  // open files.
  console.attached = false;
  endpoint.Close();
  endpoint.Open();
  endpoint.Probe();

  report.TenSecondLine(Counters(7, 0), Counters(0, 0));
  report.Full(clock.now);

  EXPECT_EQ(server.sessionListings, 0);
  EXPECT_EQ(server.openFileListings, 0);
}

TEST_F(TrafficReportTest, FailedSessionListingLeavesTheLineWithoutUsers) {
  server.sessions = {{u"a", 0}};
  server.sessionsFail = true;

  report.TenSecondLine(Counters(7, 0), Counters(0, 0));

  // A failed listing still yields exactly one write, ending the line right after the figure.
  EXPECT_EQ(console.writes, std::vector<std::string>{"10sec :           7\n"});
}

TEST_F(TrafficReportTest, ReadErrorLineGoesOutInOneWrite) {
  // The code and the text chosen by the read result go out as a single write.
  report.ReadErrorLine(2114, platform::CounterRead::kServerStopped);

  EXPECT_EQ(console.writes, std::vector<std::string>{"Error: NetStatisticsGet=2114 ..The Server "
                                                     "service is not started\n"});
}

TEST_F(TrafficReportTest, CutSessionListStillEndsTheLine) {
  // An 80-character name is cut so the line, 20 characters of label and figure plus 57 of name,
  // stops at 77 before its newline.
  server.sessions = {{std::u16string(80, u'u'), 0}};
  const TrafficPair previous = Counters(0, 0);

  report.TenSecondLine(Counters(7, 0), previous);

  EXPECT_EQ(Text(), "10sec :           7 " + std::string(57, 'u') + "\n");
}

}  // namespace
