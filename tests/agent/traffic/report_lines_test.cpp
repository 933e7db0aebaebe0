// The console's lines as text, from plain values: no console, store or server.
#include "agent/traffic/report_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "support/case_name.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMillion = 1000000;

std::string Narrow(const std::u16string& wide) { return platform::WideToAnsi(wide).value_or(""); }

struct CountCase {
  int64_t value;
  const char* period;      // groups 5, scale 2
  const char* tenSeconds;  // groups 3, scale 0
};

TEST(ReportLines, CountsGiveTheWorkedValues) {
  const CountCase cases[] = {
      {0, "          0M", "          0"},
      {7, "          0M", "          7"},
      {1234, "          0M", "      1,234"},
      {65536, "          0M", "     65,536"},
      {999999, "          0M", "    999,999"},
      {1000000, "          1M", "  1,000,000"},
      {12345678, "         12M", " 12,345,678"},
      {1234567890, "      1,234M", "234,567,890"},
      {48213456789, "     48,213M", "213,456,789"},
      {1234567890123, "  1,234,567M", "567,890,123"},
      {999999999999999, "999,999,999M", "999,999,999"},
      {1000000000000000, "          0M", "          0"},
      {kMax, "372,036,854M", "854,775,807"},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(CountText(c.value, 5, 2), c.period) << c.value;
    EXPECT_EQ(CountText(c.value, 3, 0), c.tenSeconds) << c.value;
  }
  EXPECT_EQ(CountText(1234567, 4, 1), "      1,234K");
}

TEST(ReportLines, NegativeCountsKeepTheFieldWidth) {
  const CountCase cases[] = {
      {-7, "          0M", "         -7"},
      {-1234, "          0M", "     -1,234"},
      {-123456, "          0M", "   -123,456"},
      {-999999, "          0M", "   -999,999"},
      {-1000000, "         -1M", " -1,000,000"},
      {-12345678, "        -12M", "-12,345,678"},
      {-123456789, "       -123M", "-23,456,789"},
      {-48213456789, "    -48,213M", "-13,456,789"},
      {-1234567890123, " -1,234,567M", "-67,890,123"},
      {-999999999999999, "-99,999,999M", "-99,999,999"},
      {-1000000000000000, "          0M", "          0"},
      {-105000000, "       -105M", "-05,000,000"},
      {-1000000000005, " -1,000,000M", "         -5"},
      {kMin, "-72,036,854M", "-54,775,808"},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(CountText(c.value, 5, 2), c.period) << c.value;
    EXPECT_EQ(CountText(c.value, 3, 0), c.tenSeconds) << c.value;
  }
}

// Where the characters of a line are found.
std::vector<size_t> Positions(const std::string& line, char character) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == character) positions.push_back(i);
  return positions;
}

PeriodColumns Sent(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) {
  const int64_t received = 777777777777777;  // never printed
  return {{{a, received}, {b, received}, {c, received}, {d, received}, {e, received}}};
}

TEST(ReportLines, PeriodLinesShowTheSentMillionsUnderTheirHeads) {
  struct Case {
    Period period;
    PeriodColumns columns;
    const char* line;
  };
  const Case cases[] = {
      {Period::kMonth,
       Sent(48213 * kMillion, 61002 * kMillion, 57999 * kMillion, 3456 * kMillion, 0),
       "month :      48,213M      61,002M      57,999M       3,456M           0M\n"},
      {Period::kWeek, Sent(11234 * kMillion + 999999, 1, 0, 15000 * kMillion, 999999),
       "week  :      11,234M           0M           0M      15,000M           0M\n"},
      {Period::kDay, Sent(2345 * kMillion, 1987 * kMillion, kMax, 0, 3100 * kMillion),
       "day   :       2,345M       1,987M 372,036,854M           0M       3,100M\n"},
      {Period::kHour,
       Sent(-5 * kMillion, -123 * kMillion, -1234567 * kMillion, kMin, -12345 * kMillion),
       "hour  :          -5M        -123M  -1,234,567M -72,036,854M     -12,345M\n"},
  };
  const std::vector<size_t> heads = Positions(HeaderLines()[1], ')');
  for (const Case& c : cases) {
    const std::string line = PeriodText(c.period, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.size(), 73u) << line;
    EXPECT_EQ(Positions(line, 'M'), heads) << line;
  }
}

TEST(ReportLines, HeaderNamesTheColumns) {
  EXPECT_EQ(HeaderLines()[0], "Disk traffic over network                          Quorvel 1.0.1\n");
  EXPECT_EQ(HeaderLines()[1],
            "DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)\n");
}

TEST(ReportLines, TenSecondLineWithAndWithoutUsers) {
  struct Case {
    int64_t sent;
    const char* users;
    const char* line;
  };
  const Case cases[] = {
      {0, "", "10sec :           0\n"},
      {65536, " user1 backup", "10sec :      65,536 user1 backup\n"},
      {-1234, " a", "10sec :      -1,234 a\n"},
      {1234567890, "", "10sec : 234,567,890\n"},
      {kMin, " a", "10sec : -54,775,808 a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TenSecondText(c.sent, c.users), c.line) << c.sent;
}

TEST(ReportLines, ReadErrorLineTellsWhyWhereItIsKnown) {
  struct Case {
    platform::CounterRead result;
    int32_t number;
    const char* line;
  };
  const Case cases[] = {
      {platform::CounterRead::kServerStopped, 2114,
       "Error: NetStatisticsGet=2114 ..The Server service is not started\n"},
      {platform::CounterRead::kNotCounting, 50,
       "Error: NetStatisticsGet=50 ..Samba counts no bytes: set \"smbd profiling level = count\" "
       "in smb.conf and restart smbd\n"},
      {platform::CounterRead::kFailed, 2140, "Error: NetStatisticsGet=2140\n"},
      {platform::CounterRead::kFailed, -5, "Error: NetStatisticsGet=-5\n"},
      {platform::CounterRead::kServerStopped, 53,
       "Error: NetStatisticsGet=53 ..The Server service is not started\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadErrorText(c.number, c.result), c.line) << c.number;
}

TEST(ReportLines, OpenFilesSkipOnlyNamedPipes) {
  const std::vector<platform::OpenFile> files = {
      {u"\\PIPE\\x", u"a"},       {u"\\Pipe\\y", u"b"}, {u"\\pipe\\srvsvc", u"c"},
      {u"C:\\a\\pipe\\b", u"d"},  {u"\\pipe", u"e"},    {u"\\pipes\\f", u"f"},
      {u"C:\\n\\\u00fc.txt", u""}};

  EXPECT_EQ(OpenFilesText(files),
            Narrow(u" d C:\\a\\pipe\\b\n e \\pipe\n f \\pipes\\f\n  C:\\n\\\u00fc.txt\n"));
}

TEST(ReportLines, NoOpenFileButPipesMakesNoText) {
  EXPECT_EQ(OpenFilesText({}), "");
  EXPECT_EQ(OpenFilesText({{u"\\pipe\\lsarpc", u"a"}, {u"\\PIPE\\srvsvc", u"b"}}), "");
}

TEST(ReportLines, HostileNamesMakeNoLinesAndNoTerminalCommands) {
  const std::vector<platform::OpenFile> files = {
      {u"/srv/share/evil\n10sec : 999,999,999 root\x1b[31m", u"bob\x1b]0;owned\x07"},
      {u"/srv/share/\u009b2J\r\x7f\xdcff", u"carol"}};

  EXPECT_EQ(OpenFilesText(files),
            " bob\\x1b]0;owned\\x07 /srv/share/evil\\x0a10sec : 999,999,999 root\\x1b[31m\n"
            " carol /srv/share/\\u009b2J\\x0d\\x7f\\xff\n");
}

struct SessionCase {
  const char* name;
  std::vector<platform::Session> sessions;
  std::optional<std::u16string> list;  // none: no text
};

std::u16string Repeated(size_t count, char16_t character) {
  return std::u16string(count, character);
}

const std::u16string kGrin = u"\U0001F600";  // two wide characters

const SessionCase kSessionCases[] = {
    {"none idle within one second", {{u"a", 2}, {u"b", 3}, {u"", 0}}, std::nullopt},
    {"five within one second",
     {{u"a", 0}, {u"b", 1}, {u"x", 2}, {u"c", 1}, {u"d", 0}, {u"e", 1}},
     u" a b c d e"},
    {"settles at two seconds", {{u"a", 1}, {u"c", 3}}, u" a"},
    {"grows while it gets longer", {{u"c", 3}, {u"a", 0}, {u"b", 2}, {u"z", 9}}, u" c a b"},
    {"five after growing",
     {{u"a", 1}, {u"b", 2}, {u"c", 2}, {u"d", 2}, {u"e", 2}, {u"f", 3}},
     u" a b c d e"},
    {"a user once per session", {{u"a", 0}, {u"a", 1}}, u" a a"},
    {"nameless never listed", {{u"", 0}, {u"x", 1}, {u"", 0}}, u" x"},
    {"only nameless", {{u"", 0}, {u"", 1}}, std::nullopt},
    {"nobody", {}, std::nullopt},
    {"fifty-eight kept", {{Repeated(57, u'u'), 0}}, u" " + Repeated(57, u'u')},
    {"cut at fifty-eight", {{Repeated(70, u'u'), 0}}, u" " + Repeated(57, u'u')},
    {"cut inside a name",
     {{Repeated(20, u'a'), 0}, {Repeated(20, u'b'), 1}, {Repeated(20, u'c'), 1}},
     u" " + Repeated(20, u'a') + u" " + Repeated(20, u'b') + u" " + Repeated(15, u'c')},
    {"cut keeps a surrogate pair whole",
     {{Repeated(56, u'a') + kGrin + u"b", 0}},
     u" " + Repeated(56, u'a')},
    {"pair ending at the cut stays",
     {{Repeated(55, u'a') + kGrin + u"bc", 0}},
     u" " + Repeated(55, u'a') + kGrin},
    {"controls escaped", {{u"ev\nil", 0}, {u"\x1b[2J\u009b", 1}}, u" ev\\x0ail \\x1b[2J\\u009b"},
    {"cut before an escape that does not fit",
     {{Repeated(55, u'a') + u"\x1b", 0}},
     u" " + Repeated(55, u'a')},
    {"escape ending at the cut stays",
     {{Repeated(53, u'a') + u"\x1b", 0}},
     u" " + Repeated(53, u'a') + u"\\x1b"},
};

class ReportLinesSessions : public testing::TestWithParam<SessionCase> {};

TEST_P(ReportLinesSessions, ListFollowsTheGrowingIdleLimit) {
  const SessionCase& c = GetParam();

  EXPECT_EQ(SessionsText(c.sessions), c.list ? Narrow(*c.list) : "");
}

INSTANTIATE_TEST_SUITE_P(ReportLines, ReportLinesSessions, testing::ValuesIn(kSessionCases),
                         CaseName());

}  // namespace
