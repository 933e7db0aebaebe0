/*
 * Tests the agent-wide console functions through TheAgentState, whose endpoint creator is swapped
 * for one handing out scripted endpoints. The script gives each write's result and records every
 * write with its endpoint number; ConsoleProbe and ConsoleWrite answer with 0 or 1.
 */
#include "agent/console/console_pipe.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "agent/service/agent_state.h"
#include "fake_clock.h"
#include "support/log_text.h"

namespace {

// Endpoints whose write results a test scripts; 536 (no reader) when the script is empty.
struct Endpoints {
  int created = 0;
  bool failCreation = false;
  std::deque<uint32_t> results;
  std::vector<std::string> writes;  // "<endpoint number>:<text>"
};
// A plain creator function has no context, so the fixture's script is reached through this
// pointer, set in SetUp and cleared in TearDown.
Endpoints* endpoints = nullptr;

class ScriptedEndpoint final : public platform::ConsoleEndpoint {
 public:
  explicit ScriptedEndpoint(int number) : number_(number) {}
  uint32_t Write(const char* bytes, uint32_t length) override {
    endpoints->writes.push_back(std::to_string(number_) + ":" + std::string(bytes, length));
    if (endpoints->results.empty()) return platform::kConsoleListening;
    uint32_t result = endpoints->results.front();
    endpoints->results.pop_front();
    return result;
  }

 private:
  int number_;
};

std::unique_ptr<platform::ConsoleEndpoint> CreateScripted(const platform::ConsoleAccess&) {
  if (endpoints->failCreation) return nullptr;
  // Endpoints are numbered from 1 in order of creation.
  return std::make_unique<ScriptedEndpoint>(++endpoints->created);
}

class ConsolePipeTest : public testing::Test {
 protected:
  void SetUp() override {
    endpoints = &endpoints_;
    TheAgentState().createConsole = CreateScripted;
  }
  void TearDown() override {
    // Dropping the pipe and restoring the real creator keeps the shared agent state from leaking
    // into later tests.
    TheAgentState().consolePipe.reset();
    TheAgentState().createConsole = platform::CreateConsoleEndpoint;
    endpoints = nullptr;
  }

  Endpoints endpoints_;
  platform::FakeClock clock;
  FakeLog log{clock};
};

// The stamp each log entry starts with under the fake clock.
constexpr const char* kStamp = "\n1970-01-01 00:00:00    0";

TEST_F(ConsolePipeTest, WaitingEndpointProbesQuietly) {
  ConsoleCreate();
  EXPECT_EQ(ConsoleProbe(), 0);
  EXPECT_EQ(ConsoleProbe(), 0);
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:\n"}));
  EXPECT_EQ(DrainLog(), "");
}

TEST_F(ConsolePipeTest, AttachedConsoleIsFoundOnceAndThenGetsText) {
  ConsoleCreate();
  // Three successes: the probe, then both writes; the second probe writes nothing.
  endpoints_.results = {0, 0, 0};
  EXPECT_EQ(ConsoleProbe(), 1);
  EXPECT_EQ(ConsoleProbe(), 0) << "a known console is not probed";
  EXPECT_EQ(ConsoleWrite("report"), 0);
  EXPECT_EQ(ConsoleWrite(""), 0);
  EXPECT_EQ(endpoints_.writes, (std::vector<std::string>{"1:\n", "1:report", "1:"}));
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly");
}

TEST_F(ConsolePipeTest, DepartedConsoleMakesANewEndpoint) {
  ConsoleCreate();
  endpoints_.results = {0, platform::kConsoleNoData};
  ASSERT_EQ(ConsoleProbe(), 1);
  // The reader's departure makes endpoint 2 and marks the console disconnected.
  EXPECT_EQ(ConsoleWrite("lost"), 1);
  EXPECT_EQ(endpoints_.created, 2);
  EXPECT_EQ(TheAgentState().consoleConnected, 0u);
  EXPECT_EQ(ConsoleWrite("dropped"), 1) << "the new endpoint waits";
  endpoints_.results = {0};
  EXPECT_EQ(ConsoleProbe(), 1) << "the next console is found";
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console connected newly" + kStamp +
                            " console disconnected" + kStamp + " console connected newly");
}

TEST_F(ConsolePipeTest, ConsoleThatCameAndWentBetweenTicks) {
  ConsoleCreate();
  endpoints_.results = {platform::kConsoleNoData};
  // A reader gone by the first probe is logged only as disconnected and replaced by a new
  // endpoint.
  EXPECT_EQ(ConsoleProbe(), 0);
  EXPECT_EQ(endpoints_.created, 2);
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " console disconnected");
}

TEST_F(ConsolePipeTest, OtherFailuresDropTheTextOnly) {
  ConsoleCreate();
  endpoints_.results = {0, 5, 0};
  ASSERT_EQ(ConsoleProbe(), 1);
  // The result 5 drops this text but keeps the endpoint and the connection.
  EXPECT_EQ(ConsoleWrite("dropped"), 1);
  EXPECT_EQ(ConsoleWrite("kept"), 0);
  EXPECT_EQ(endpoints_.created, 1);
  EXPECT_EQ(TheAgentState().consoleConnected, 1u);
}

TEST_F(ConsolePipeTest, FailedCreationLogsOnceAndDropsAllText) {
  endpoints_.failCreation = true;
  ConsoleCreate();
  // With no endpoint, probing finds nothing and writing reports the text unsent, touching no
  // endpoint.
  EXPECT_EQ(ConsoleProbe(), 0);
  EXPECT_EQ(ConsoleWrite("text"), 1);
  EXPECT_TRUE(endpoints_.writes.empty());
  EXPECT_EQ(DrainLog(), std::string(kStamp) + " CreateNamedPipe error");
}

TEST_F(ConsolePipeTest, NumbersAreFormatted) {
  ConsoleCreate();
  endpoints_.results = {0, 0, 0, 0, 0, 0};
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
  // Each number goes straight to endpoint 1 with no probe first; the smallest int32 is spelled as
  // an expression so it stays an int.
  for (const Case& c : cases) ConsoleWriteNumber(c.format, c.value);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(std::string("1:") + c.text);
  EXPECT_EQ(endpoints_.writes, expected);
}

}  // namespace
