/*
 * Runs AgentMain on its own thread against a fake service host, clock, file streams and registry,
 * with Serve and Tick handed in as the main loop's work. Both are plain functions, so they reach
 * the fixture's Work through the global pointer that the fixture sets and clears. Tests deliver
 * service controls through the host, then check the reported states and the log file's entries.
 * The fixture swaps the console factory in TheAgentState for one that never finds a reader, and
 * puts it back afterwards.
 */
#include "agent/service/agent_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent/log/activity_log.h"
#include "agent/port/api_port.h"
#include "agent/service/agent_state.h"
#include "agent/service/file_helpers.h"
#include "fake_clock.h"
#include "fake_file_streams.h"
#include "fake_registry.h"
#include "fake_service_host.h"
#include "support/ipc_namespace.h"

namespace {

using namespace std::chrono_literals;
using platform::FakeServiceHost;

// Work of the main loop that a test can hold inside a tick.
struct Work {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  int served = 0;
  // While true, Tick blocks until a test clears it, holding the main loop inside a tick.
  bool holdTicks = false;
  // Set while Tick blocks, so a test knows the loop is held there.
  bool inTick = false;
};
Work* work = nullptr;

void Tick() {
  std::unique_lock lock(work->mutex);
  ++work->ticks;
  work->inTick = true;
  // Notify before waiting, so WaitInTick wakes while this tick is still held.
  work->changed.notify_all();
  work->changed.wait(lock, [] { return !work->holdTicks; });
  work->inTick = false;
}

void Serve() {
  // Counted only after the serve returns, so served > 0 means one request went all the way
  // through.
  ApiPortServeRequest();
  std::lock_guard lock(work->mutex);
  ++work->served;
  work->changed.notify_all();
}

// A console endpoint no reader ever attaches to, so tests hold no real port.
class WaitingEndpoint final : public platform::ConsoleEndpoint {
 public:
  // Every write reports listening and sends nothing.
  uint32_t Write(const char*, uint32_t) override { return platform::kConsoleListening; }
};

std::unique_ptr<platform::ConsoleEndpoint> CreateWaiting(const platform::ConsoleAccess&) {
  return std::make_unique<WaitingEndpoint>();
}

class AgentServiceTest : public testing::Test {
 protected:
  AgentServiceTest() {
    work = &work_;
    TheAgentState().createConsole = CreateWaiting;
  }
  ~AgentServiceTest() override {
    // A test that ends early leaves the thread running, and destroying a joinable std::thread
    // terminates the program.
    if (service_.joinable()) {
      host.Deliver(platform::kControlStop);
      service_.join();
    }
    // TheAgentState persists across tests, so the pipe left by this run is dropped and the real
    // console factory restored.
    TheAgentState().consolePipe.reset();
    TheAgentState().createConsole = platform::CreateConsoleEndpoint;
    work = nullptr;
  }

  void Start() {
    // Kept in a member, since the thread reads it after Start returns.
    agentPlatform_ = {&host,   &clock,       &files, &registry, &platform::SystemProfileFiles(),
                      nullptr, {Serve, Tick}};
    service_ = std::thread([this] { exitCode_ = AgentMain(agentPlatform_); });
  }
  int Finish() {
    service_.join();
    return exitCode_;
  }
  void HoldTicks(bool hold) {
    std::lock_guard lock(work_.mutex);
    work_.holdTicks = hold;
    work_.changed.notify_all();
  }
  bool WaitInTick() {
    std::unique_lock lock(work_.mutex);
    return work_.changed.wait_for(lock, 10s, [this] { return work_.inTick; });
  }

  // Until the main loop has served a request: the port is open, the loop runs.
  bool WaitUntilServing() {
    std::unique_ptr<platform::Event> request;
    // The request event exists only once the agent has opened its port; up to 1000 tries 10 ms
    // apart give it about 10 s.
    for (int attempt = 0; !request && attempt < 1000; ++attempt) {
      request = platform::OpenNamedEvent(kApiPortRequestEventName, false, false, false);
      if (!request) std::this_thread::sleep_for(10ms);
    }
    if (!request) return false;
    request->Set();
    std::unique_lock lock(work_.mutex);
    return work_.changed.wait_for(lock, 10s, [this] { return work_.served > 0; });
  }

  int Served() {
    std::lock_guard lock(work_.mutex);
    return work_.served;
  }

  // The entries' texts in file order, stamps left out.
  std::vector<std::string> LoggedTexts() {
    std::vector<std::string> texts;
    // operator[] makes an empty file when none was written, so a run that logs nothing yields no
    // texts.
    std::string content = files.files[ModuleDirectory() + kLogFileName1].content;
    // A newline, date, time, a signed tick padded with spaces, then the text up to the line's end,
    // which is captured.
    static const std::regex entry(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d+ ([^\n]*))");
    for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it)
      texts.push_back((*it)[1]);
    return texts;
  }

  ScopedIpcNamespace ipcNamespace;
  FakeServiceHost host;
  platform::FakeClock clock;
  platform::FakeFileStreams files;
  platform::FakeRegistry registry;

  Work work_;

 private:
  AgentPlatform agentPlatform_{};
  std::thread service_;
  int exitCode_ = -1;
};

// Stop pending comes first and stopped last, with nothing else between.
void ExpectStopSequence(const std::vector<uint32_t>& states) {
  // At least start pending, running, one stop pending and stopped.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], platform::kServiceStartPending);
  EXPECT_EQ(states[1], platform::kServiceRunning);
  EXPECT_EQ(states.back(), platform::kServiceStopped);
  for (size_t i = 2; i + 1 < states.size(); ++i)
    EXPECT_EQ(states[i], platform::kServiceStopPending) << "report " << i;
}

class StopControl : public AgentServiceTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(StopControl, EndsTheServiceWithItsLogLinesAndStoppedLast) {
  Start();
  ASSERT_TRUE(WaitUntilServing());
  EXPECT_TRUE(host.Deliver(GetParam()));
  EXPECT_EQ(Finish(), 0);
  ExpectStopSequence(host.States());
  std::vector<std::string> texts = LoggedTexts();
  // Three entries come from starting and two from the stop.
  ASSERT_EQ(texts.size(), 5u) << testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "Quorvel Agent");
  EXPECT_EQ(texts[1], "service running");
  EXPECT_EQ(texts[2], "API open ok");
  // The handler signals before it logs, so the two may come in either order.
  std::vector<std::string> last(texts.begin() + 3, texts.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"service stop", "service stop pending"}));
  EXPECT_EQ(host.DispatchedName(), "QuorvelAgent");
  EXPECT_EQ(host.RegisteredName(), "QuorvelAgent");
  EXPECT_EQ(host.Statuses().back().serviceType, 272u);
  EXPECT_EQ(host.Statuses().back().controlsAccepted, 5u);
}

INSTANTIATE_TEST_SUITE_P(StopAndShutdown, StopControl,
                         testing::Values(platform::kControlStop, platform::kControlShutdown));

TEST_F(AgentServiceTest, InterrogateAndUnknownControlsReportAgainAndLogNothing) {
  Start();
  ASSERT_TRUE(WaitUntilServing());
  size_t logged = LoggedTexts().size();
  for (uint32_t control : {platform::kControlInterrogate, 200u}) {
    size_t reports = host.States().size();
    EXPECT_TRUE(host.Deliver(control));
    // Each control adds exactly one report, and the service stays running.
    ASSERT_EQ(host.States().size(), reports + 1);
    EXPECT_EQ(host.States().back(), platform::kServiceRunning);
  }
  EXPECT_EQ(LoggedTexts().size(), logged);
}

TEST_F(AgentServiceTest, StopDuringATickWaitsForTheTickToEnd) {
  HoldTicks(true);
  Start();
  ASSERT_TRUE(host.WaitForState(platform::kServiceRunning, 10s));
  ASSERT_TRUE(WaitInTick());
  EXPECT_TRUE(host.Deliver(platform::kControlStop));
  // Stop pending is reported at once, while the tick is still held.
  EXPECT_EQ(host.States().back(), platform::kServiceStopPending);
  // Only after release can the loop see the stop and end.
  HoldTicks(false);
  EXPECT_EQ(Finish(), 0);
  ExpectStopSequence(host.States());
}

TEST_F(AgentServiceTest, StopDuringStartEndsTheLoopBeforeAnyTick) {
  Start();
  ASSERT_TRUE(host.WaitForState(platform::kServiceRunning, 10s));
  EXPECT_TRUE(host.Deliver(platform::kControlStop));
  EXPECT_EQ(Finish(), 0);
  ExpectStopSequence(host.States());
  std::lock_guard lock(work_.mutex);
  // No tick ran: the stop was seen before the loop's first tick.
  EXPECT_EQ(work_.ticks, 0);
}

TEST_F(AgentServiceTest, StopWinsOverAWaitingRequest) {
  HoldTicks(true);
  Start();
  ASSERT_TRUE(WaitUntilServing());
  ASSERT_TRUE(WaitInTick());
  auto request = platform::OpenNamedEvent(kApiPortRequestEventName, false, false, false);
  ASSERT_TRUE(request);
  // Raised while the tick is held, so on release the loop has both the stop and the request before
  // it.
  request->Set();
  EXPECT_TRUE(host.Deliver(platform::kControlStop));
  HoldTicks(false);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(Served(), 1) << "only the request made to see the loop run";
}

TEST_F(AgentServiceTest, PortThatCannotOpenStopsTheService) {
  BlockApiPortNames blocked;
  Start();
  EXPECT_EQ(Finish(), 0);
  // With the port unopened no stop pending is reported: running goes straight to stopped.
  EXPECT_EQ(host.States(),
            (std::vector<uint32_t>{platform::kServiceStartPending, platform::kServiceRunning,
                                   platform::kServiceStopped}));
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Quorvel Agent", "service running",
                                                     "API open ng", "service stop"}));
}

TEST_F(AgentServiceTest, OutsideTheServiceManagerItEndsAtOnceWithZero) {
  host.startedByServiceManager = false;
  Start();
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(host.States().empty());
  EXPECT_TRUE(LoggedTexts().empty());
}

}  // namespace
