/*
 * Tests Console, which keeps one endpoint for readers that attach and leave, probes it for a new
 * reader, writes text to it, and logs arrivals, departures and creation failures. Each fixture
 * builds the Console with a creator handing out scripted endpoints whose write results a test
 * queues. Attach lines are held to a per-minute budget with a count of the rest, and a failed
 * creation is retried each minute, across a wrapping tick count.
 */
#include "agent/console/console.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "support/log_text.h"

namespace {

// Endpoints whose write results a test scripts; 536 (no reader) when the script is empty.
// What a scripted endpoint's writes give.
constexpr platform::ConsoleWrite kWrote = platform::ConsoleWrite::kWritten;
constexpr platform::ConsoleWrite kNoReader = platform::ConsoleWrite::kNoReader;
constexpr platform::ConsoleWrite kReaderGone = platform::ConsoleWrite::kReaderGone;

struct Endpoints {
  int created = 0;
  int attempts = 0;
  bool failCreation = false;
  std::string failure = "CreateNamedPipe error";  // the reason a failed creation gives
  std::deque<platform::ConsoleWrite> results;
  std::vector<std::string> writes;  // "<endpoint number>:<text>"
};

class ScriptedEndpoint final : public platform::ConsoleEndpoint {
 public:
  ScriptedEndpoint(Endpoints& endpoints, int number) : endpoints_(endpoints), number_(number) {}
  platform::ConsoleWrite Write(const char* bytes, uint32_t length) override {
    endpoints_.writes.push_back(std::to_string(number_) + ":" + std::string(bytes, length));
    if (endpoints_.results.empty()) return kNoReader;
    platform::ConsoleWrite result = endpoints_.results.front();
    endpoints_.results.pop_front();
    return result;
  }

 private:
  Endpoints& endpoints_;
  int number_;
};

// The log's entry texts, without their stamps.
std::vector<std::string> EntryTexts(const std::string& text) {
  // Matches each entry's leading newline and stamp, capturing the text up to the next newline; the
  // number after the time may be negative.
  static const std::regex entry(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d+ ([^\n]*))");
  std::vector<std::string> texts;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
    texts.push_back((*it)[1]);
  return texts;
}

class ConsoleTest : public testing::Test {
 protected:
  platform::Result<std::unique_ptr<platform::ConsoleEndpoint>> CreateScripted() {
    // Counted before the failure check, so attempts includes failed creations while created counts
    // only endpoints made.
    ++endpoints_.attempts;
    if (endpoints_.failCreation) return {platform::Failure::kSystem, endpoints_.failure};
    return std::unique_ptr<platform::ConsoleEndpoint>(
        std::make_unique<ScriptedEndpoint>(endpoints_, ++endpoints_.created));
  }

  std::string DrainLog() { return log.Drain(); }
  std::vector<std::string> DrainEntries() { return EntryTexts(log.Drain()); }

  Endpoints endpoints_;
  platform::FakeClock clock;
  FakeLog log{clock};
  // Declared after endpoints_, clock and log, so those are already built when the Console receives
  // them.
  Console console{
      log.log, clock, {}, [this](const platform::ConsoleAccess&) { return CreateScripted(); }};
};

constexpr Console::WriteResult kWritten = Console::WriteResult::kWritten;
constexpr Console::WriteResult kNotWritten = Console::WriteResult::kNotWritten;

// The stamp each entry starts with under the fake clock.
constexpr const char* kStamp = "\n1970-01-01 00:00:00    0";

TEST_F(ConsoleTest, WaitingEndpointProbesQuietly) {
  console.Open();
  EXPECT_FALSE(console.Probe());
  EXPECT_FALSE(console.Probe());
  // An empty script answers kNoReader, so each probe sends a newline and finds no reader.
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:\n"}));
  EXPECT_EQ(DrainLog(), "");
}

TEST_F(ConsoleTest, AttachedConsoleIsFoundOnceAndThenGetsText) {
  console.Open();
  endpoints_.results = {kWrote, kWrote, kWrote};
  EXPECT_TRUE(console.Probe());
  EXPECT_FALSE(console.Probe()) << "a known console is not probed";
  EXPECT_EQ(console.Write("report"), kWritten);
  // An empty text is still passed to the endpoint.
  EXPECT_EQ(console.Write(""), kWritten);
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:report", "1:"}));
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly");
}

// The endpoint outlives its readers: made anew, its port or pipe name would be
// free for a moment, for any local program to take.
TEST_F(ConsoleTest, DepartedConsoleLeavesTheEndpointWaiting) {
  console.Open();
  endpoints_.results = {kWrote, kReaderGone};
  ASSERT_TRUE(console.Probe());
  // The reader left: the write fails and the console is detached, yet endpoint 1 stays and
  // receives the next text too.
  EXPECT_EQ(console.Write("lost"), kNotWritten);
  EXPECT_FALSE(console.Attached());
  EXPECT_EQ(console.Write("dropped"), kNotWritten) << "the endpoint waits";
  endpoints_.results = {kWrote};
  EXPECT_TRUE(console.Probe()) << "the next console is found";
  EXPECT_EQ(endpoints_.created, 1);
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:lost", "1:dropped", "1:\n"}));
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly" + kStamp +
                            " console disconnected" + kStamp + " console connected newly");
}

TEST_F(ConsoleTest, FiftyReadersComeAndGoOnOneEndpoint) {
  console.Open();
  for (int reader = 0; reader < 50; ++reader) {
    // Each reader takes a probe and one write, then leaves on the second write.
    endpoints_.results = {kWrote, kWrote, kReaderGone};
    ASSERT_TRUE(console.Probe());
    ASSERT_EQ(console.Write("report"), kWritten);
    ASSERT_EQ(console.Write("report"), kNotWritten);
  }
  EXPECT_EQ(endpoints_.created, 1);
  EXPECT_EQ(endpoints_.attempts, 1);
  // UINT32_MAX: no retry is pending.
  EXPECT_EQ(console.MsUntilRetry(), UINT32_MAX);
}

// A reader that attaches and leaves in a loop: the lines stay within the
// budget each minute, and the count of the rest is told in a later minute, so
// that every arrival and departure is accounted for.
TEST(ConsoleAttachLines, ReadersComingAndGoingInALoopAreLoggedWithinABudget) {
  // 206 readers bring 412 arrivals and departures within 206 × 96 ms, about 20 s; 120 readers at
  // 1000 ms each span two minutes.
  struct Case {
    const char* name;
    int readers;         // each attaches, is written to, and leaves
    uint32_t stepMs;     // between an arrival and a departure, and on to the next
    size_t floodLines;   // logged while they come and go
    uint32_t toldAfter;  // told with the next line a minute after the last
  } cases[] = {
      {"a few", 3, 1000, 6, 0},
      {"just the budget", kAttachLinesPerMinute / 2, 10, kAttachLinesPerMinute, 0},
      {"one reader over the budget", kAttachLinesPerMinute / 2 + 1, 10, kAttachLinesPerMinute, 2},
      {"412 lines in 20 s", 206, 48, kAttachLinesPerMinute, 402},
      // 120 a minute for two minutes: a count opens the second minute.
      {"two minutes", 120, 500, 2 * kAttachLinesPerMinute + 1, 110},
  };
  const std::regex told(R"(console connected or disconnected (\d+) more times in the last minute)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script, clock, log and console per case, so no budget carries over.
    Endpoints endpoints;
    platform::FakeClock clock;
    clock.tick = 0xFFFFFFFFu - 1000;  // the tick wraps during the flood
    FakeLog log{clock};
    Console console(log.log, clock, {}, [&endpoints](const platform::ConsoleAccess&) {
      return platform::Result<std::unique_ptr<platform::ConsoleEndpoint>>(
          std::make_unique<ScriptedEndpoint>(endpoints, ++endpoints.created));
    });
    console.Open();
    for (int reader = 0; reader < c.readers; ++reader) {
      // Each reader is found by a probe and leaves on the next write: one arrival and one
      // departure.
      endpoints.results = {kWrote, kReaderGone};
      ASSERT_TRUE(console.Probe());
      clock.Advance(c.stepMs);
      ASSERT_EQ(console.Write("report"), Console::WriteResult::kNotWritten);
      clock.Advance(c.stepMs);
    }
    std::vector<std::string> flood = EntryTexts(log.Drain());
    EXPECT_EQ(flood.size(), c.floodLines);
    uint32_t accounted = 0;
    size_t ownLines = 0;  // those logged as themselves, which alternate
    for (const std::string& line : flood) {
      std::smatch count;
      // A count line adds its number; any other line adds one.
      if (std::regex_match(line, count, told)) {
        accounted += static_cast<uint32_t>(std::stoul(count[1]));
        continue;
      }
      // The first line logged as itself is an arrival.
      EXPECT_EQ(line, ownLines++ % 2 == 0 ? "console connected newly" : "console disconnected");
      ++accounted;
    }

    // A minute later the next arrival first tells what the budget held back.
    clock.Advance(MinuteBudget::kMinuteMs);
    endpoints.results = {kWrote};
    ASSERT_TRUE(console.Probe());
    std::vector<std::string> expected;
    if (c.toldAfter)
      expected.push_back("console connected or disconnected " + std::to_string(c.toldAfter) +
                         " more times in the last minute");
    expected.push_back("console connected newly");
    EXPECT_EQ(EntryTexts(log.Drain()), expected);
    EXPECT_EQ(accounted + c.toldAfter, 2u * static_cast<uint32_t>(c.readers))
        << "every arrival and departure is logged or counted";
  }
}

TEST_F(ConsoleTest, OpenKeepsTheEndpointItHas) {
  console.Open();
  endpoints_.results = {kWrote};
  ASSERT_TRUE(console.Probe());
  // A second Open and a retry on an open endpoint make no new attempt.
  console.Open();
  console.RetryWhenDue();
  EXPECT_EQ(endpoints_.attempts, 1);
  EXPECT_TRUE(console.Attached());
  // Close drops the endpoint and its reader.
  console.Close();
  EXPECT_FALSE(console.Attached());
  console.Open();
  EXPECT_EQ(endpoints_.created, 2) << "made anew only after Close";
}

TEST_F(ConsoleTest, ConsoleThatCameAndWentBetweenTicks) {
  console.Open();
  endpoints_.results = {kReaderGone};
  // A reader gone by the first probe logs only a departure, and the same endpoint stays.
  EXPECT_FALSE(console.Probe());
  EXPECT_EQ(endpoints_.created, 1);
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console disconnected");
}

TEST_F(ConsoleTest, OtherFailuresDropTheTextOnly) {
  console.Open();
  // kNoReader on a write loses that text only; the console stays attached.
  endpoints_.results = {kWrote, kNoReader, kWrote};
  ASSERT_TRUE(console.Probe());
  EXPECT_EQ(console.Write("dropped"), kNotWritten);
  EXPECT_EQ(console.Write("kept"), kWritten);
  EXPECT_EQ(endpoints_.created, 1);
  size_t written = endpoints_.writes.size();
  // An attached console is not probed, so nothing more is written.
  EXPECT_FALSE(console.Probe()) << "still known as connected";
  EXPECT_EQ(endpoints_.writes.size(), written);
}

TEST_F(ConsoleTest, FailedCreationLogsItsReasonAndDropsAllText) {
  for (const char* reason :
       {"CreateNamedPipe error",
        "console endpoint not started: cannot listen on [::]:7141: Address already in use"}) {
    SCOPED_TRACE(reason);
    endpoints_.failCreation = true;
    endpoints_.failure = reason;
    console.Open();
    EXPECT_FALSE(console.Probe());
    EXPECT_EQ(console.Write("text"), kNotWritten);
    // With no endpoint there is nothing to probe.
    EXPECT_FALSE(console.NeedsProbing());
    EXPECT_TRUE(endpoints_.writes.empty());
    // The creator's reason is logged as it stands.
    EXPECT_EQ(DrainLog(), std::string(kStamp) + " " + reason);
    // Closed so the next Open logs its reason afresh.
    console.Close();
  }
}

// Tried again a minute after each failure, the tick count wrapping meanwhile;
// the failure is logged once however often it recurs.
TEST_F(ConsoleTest, EndpointThatCannotBeMadeIsTriedEachMinuteUntilItIs) {
  // 30000 ms before the wrap.
  clock.tick = 0xFFFFFFFFu - 30000;
  endpoints_.failCreation = true;
  console.Open();
  // A failed Open schedules its retry a full interval ahead.
  EXPECT_EQ(console.MsUntilRetry(), kConsoleRetryMs);
  for (int minute = 1; minute <= 3; ++minute) {
    SCOPED_TRACE(minute);
    clock.Advance(kConsoleRetryMs - 1);
    EXPECT_EQ(console.MsUntilRetry(), 1u);
    // One millisecond early: no attempt.
    console.RetryWhenDue();
    EXPECT_EQ(endpoints_.attempts, minute) << "not before the minute is up";
    clock.Advance(1);
    EXPECT_EQ(console.MsUntilRetry(), 0u);
    console.RetryWhenDue();
    // The attempts count the Open plus one retry per minute.
    EXPECT_EQ(endpoints_.attempts, minute + 1);
  }
  endpoints_.failCreation = false;
  clock.Advance(kConsoleRetryMs);
  console.RetryWhenDue();
  // The fifth attempt succeeds, after four failures.
  EXPECT_EQ(endpoints_.created, 1);
  EXPECT_EQ(console.MsUntilRetry(), UINT32_MAX);
  clock.Advance(kConsoleRetryMs);
  console.RetryWhenDue();
  // With an endpoint in place, no retry comes however long the wait.
  EXPECT_EQ(endpoints_.attempts, 5);
  endpoints_.results = {kWrote};
  EXPECT_TRUE(console.Probe());
  // Four failed attempts left a single failure line.
  EXPECT_EQ(DrainEntries(),
            (std::vector<std::string>{"CreateNamedPipe error", "console connected newly"}));
}

// A failure after a success, as after a stop and start, is news again.
TEST_F(ConsoleTest, FailureAfterAnOpenIsLoggedAgain) {
  endpoints_.failCreation = true;
  console.Open();
  console.Close();
  console.Open();
  // The second Open failed as well, and its retry is a full interval away.
  EXPECT_EQ(console.MsUntilRetry(), kConsoleRetryMs);
  endpoints_.failCreation = false;
  clock.Advance(kConsoleRetryMs);
  console.RetryWhenDue();
  console.Close();
  endpoints_.failCreation = true;
  console.Open();
  // Four attempts: two failed Opens, the successful retry, and the failed Open after it.
  EXPECT_EQ(endpoints_.attempts, 4);
  // All three failures are logged, including the one after a Close with no success between.
  EXPECT_EQ(DrainEntries(), std::vector<std::string>(3, "CreateNamedPipe error"));
}

TEST_F(ConsoleTest, NumbersAreFormatted) {
  console.Open();
  endpoints_.results = {kWrote, kWrote, kWrote, kWrote, kWrote, kWrote};
  struct Case {
    const char* format;
    int32_t value;
    const char* text;
  } cases[] = {{"   ", 5, "   "},
               {"%03d", 7, "007"},
               {"%3d", 42, " 42"},
               {"%3d", -5, " -5"},
               {"Error: NetStatisticsGet=%d", 2114, "Error: NetStatisticsGet=2114"},
               {"%d", -2147483647 - 1, "-2147483648"}};
  // No probe comes first, yet each text reaches endpoint 1 as formatted.
  for (const Case& c : cases) console.WriteNumber(c.format, c.value);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(std::string("1:") + c.text);
  EXPECT_EQ(endpoints_.writes, expected);
}

}  // namespace
