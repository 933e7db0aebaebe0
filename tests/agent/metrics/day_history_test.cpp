#include "agent/metrics/day_history.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_clock.h"
#include "fake_profile_files.h"
#include "support/log_text.h"

namespace {

class DayHistoryTest : public testing::Test {
 protected:
  platform::HttpReply Days(const char* from, const char* to) {
    std::map<std::string, std::string> query;
    if (from) query["from"] = from;
    if (to) query["to"] = to;
    return days.Serve(query);
  }

  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  DayHistory days{store};
};

TEST_F(DayHistoryTest, BadDatesAndRangesGetAReason) {
  struct Case {
    const char* from;
    const char* to;
    const char* reason;
  } cases[] = {
      {nullptr, "2026-01-01", "from and to are both needed, as dates YYYY-MM-DD\n"},
      {"2026-01-01", nullptr, "from and to are both needed, as dates YYYY-MM-DD\n"},
      {"2026-1-01", "2026-01-02", nullptr},
      {"2026-01-01", "2026/01/02", nullptr},
      {"2026-02-29", "2026-03-01", nullptr},  // not a leap year
      {"2026-04-31", "2026-05-01", nullptr},
      {"2026-13-01", "2026-12-01", nullptr},
      {"2026-00-10", "2026-12-01", nullptr},
      {"2026-01-00", "2026-12-01", nullptr},
      {"1969-12-31", "1970-01-01", nullptr},
      {"+026-01-01", "2026-01-01", nullptr},
      {"2026-01-01 ", "2026-01-01", nullptr},
      {"", "", nullptr},
      {"2026-03-02", "2026-03-01", "to comes before from\n"},
      {"2024-01-01", "2025-01-01", "at most 366 days per request\n"},  // 367 days
  };
  for (const Case& c : cases) {
    platform::HttpReply reply = Days(c.from, c.to);
    SCOPED_TRACE(std::string(c.from ? c.from : "(none)") + " " + (c.to ? c.to : "(none)"));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.reason ? c.reason
                                   : "from and to must be dates YYYY-MM-DD from 1970-01-01 to "
                                     "9999-12-31\n");
  }
  EXPECT_EQ(files.reads, 0) << "a bad request reads nothing";
}

TEST_F(DayHistoryTest, AGoodRangeListsTheDaysThatHaveRecordsInOrder) {
  store.WriteDaySlot("2024-02-29", 0, {1, 2});
  store.WriteDaySlot("2024-03-01", 23, {5, 6});
  store.WriteDaySlot("2025-01-01", 0, {9, 9});  // after the range
  struct Case {
    const char* from;
    const char* to;
    std::string days;
  } cases[] = {
      {"2024-02-28", "2024-02-28", ""},
      {"2024-02-29", "2024-03-01", "2024-02-29 2024-03-01 "},
      {"2024-01-01", "2024-12-31", "2024-02-29 2024-03-01 "},  // 366 days, the most
      {"9999-12-31", "9999-12-31", ""},
  };
  for (const Case& c : cases) {
    platform::HttpReply reply = Days(c.from, c.to);
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(
        reply.body.rfind(std::string("{\"from\":\"") + c.from + "\",\"to\":\"" + c.to + "\"", 0),
        0u)
        << reply.body;
    std::string listed;
    for (size_t at = reply.body.find("\"date\":\""); at != std::string::npos;
         at = reply.body.find("\"date\":\"", at + 1))
      listed += reply.body.substr(at + 8, 10) + " ";
    EXPECT_EQ(listed, c.days);
  }
}

TEST_F(DayHistoryTest, ADayHasTwentyFourPairsWithTheUnwrittenHoursZero) {
  store.WriteDaySlot("2024-03-01", 1, {-5, 6});
  platform::HttpReply reply = Days("2024-03-01", "2024-03-01");
  std::string hours = "[0,0],[-5,6]";
  for (int hour = 2; hour < 24; ++hour) hours += ",[0,0]";
  EXPECT_EQ(reply.body,
            "{\"from\":\"2024-03-01\",\"to\":\"2024-03-01\",\"days\":[{\"date\":"
            "\"2024-03-01\",\"hours\":[" +
                hours + "]}]}\n");
}

}  // namespace
