#include "agent/console/console.h"

#include <gtest/gtest.h>

#include <deque>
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
  bool failCreation = false;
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

class ConsoleTest : public testing::Test {
 protected:
  std::unique_ptr<platform::ConsoleEndpoint> CreateScripted(const platform::ConsoleAccess&) {
    if (endpoints_.failCreation) return nullptr;
    return std::make_unique<ScriptedEndpoint>(endpoints_, ++endpoints_.created);
  }

  std::string DrainLog() { return log.Drain(); }

  Endpoints endpoints_;
  platform::FakeClock clock;
  FakeLog log{clock};
  Console console{log.log, {}, [this](const platform::ConsoleAccess& access) {
                    return CreateScripted(access);
                  }};
};

constexpr Console::WriteResult kWritten = Console::WriteResult::kWritten;
constexpr Console::WriteResult kNotWritten = Console::WriteResult::kNotWritten;

constexpr const char* kStamp = "\n1970-01-01 00:00:00    0";

TEST_F(ConsoleTest, WaitingEndpointProbesQuietly) {
  console.Create();
  EXPECT_FALSE(console.Probe());
  EXPECT_FALSE(console.Probe());
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:\n"}));
  EXPECT_EQ(DrainLog(), "");
}

TEST_F(ConsoleTest, AttachedConsoleIsFoundOnceAndThenGetsText) {
  console.Create();
  endpoints_.results = {kWrote, kWrote, kWrote};
  EXPECT_TRUE(console.Probe());
  EXPECT_FALSE(console.Probe()) << "a known console is not probed";
  EXPECT_EQ(console.Write("report"), kWritten);
  EXPECT_EQ(console.Write(""), kWritten);
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:report", "1:"}));
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly");
}

TEST_F(ConsoleTest, DepartedConsoleMakesANewEndpoint) {
  console.Create();
  endpoints_.results = {kWrote, kReaderGone};
  ASSERT_TRUE(console.Probe());
  EXPECT_EQ(console.Write("lost"), kNotWritten);
  EXPECT_EQ(endpoints_.created, 2);
  EXPECT_EQ(console.Write("dropped"), kNotWritten) << "the new endpoint waits";
  endpoints_.results = {kWrote};
  EXPECT_TRUE(console.Probe()) << "the next console is found";
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly" + kStamp +
                            " console disconnected" + kStamp + " console connected newly");
}

TEST_F(ConsoleTest, ConsoleThatCameAndWentBetweenTicks) {
  console.Create();
  endpoints_.results = {kReaderGone};
  EXPECT_FALSE(console.Probe());
  EXPECT_EQ(endpoints_.created, 2);
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console disconnected");
}

TEST_F(ConsoleTest, OtherFailuresDropTheTextOnly) {
  console.Create();
  endpoints_.results = {kWrote, kNoReader, kWrote};
  ASSERT_TRUE(console.Probe());
  EXPECT_EQ(console.Write("dropped"), kNotWritten);
  EXPECT_EQ(console.Write("kept"), kWritten);
  EXPECT_EQ(endpoints_.created, 1);
  size_t written = endpoints_.writes.size();
  EXPECT_FALSE(console.Probe()) << "still known as connected";
  EXPECT_EQ(endpoints_.writes.size(), written);
}

TEST_F(ConsoleTest, FailedCreationLogsOnceAndDropsAllText) {
  endpoints_.failCreation = true;
  console.Create();
  EXPECT_FALSE(console.Probe());
  EXPECT_EQ(console.Write("text"), kNotWritten);
  EXPECT_TRUE(endpoints_.writes.empty());
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " CreateNamedPipe error");
}

TEST_F(ConsoleTest, NumbersAreFormatted) {
  console.Create();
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
  for (const Case& c : cases) console.WriteNumber(c.format, c.value);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(std::string("1:") + c.text);
  EXPECT_EQ(endpoints_.writes, expected);
}

}  // namespace
