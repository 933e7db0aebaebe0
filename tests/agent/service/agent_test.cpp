/*
 * Runs AgentMain on a thread with everything outside it injected through AgentPlatform: a fake
 * service host, clocks, files, registry, profiles and file server, a console factory, the main
 * loop's wait, serve and tick hooks, a request port opener, an HTTP server factory and an optional
 * metrics address. AgentServiceTest keeps real time, with a FakePort whose request event the test
 * raises. SimulatedAgentTest gives the wait hook to Simulation, which advances the fake clock
 * instead of sleeping, so minutes of agent time pass at once and tests count samples, waits and
 * retries. MadeServers records the HTTP servers the agent makes and destroys.
 */
#include "agent/service/agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "fake_file_server.h"
#include "fake_file_streams.h"
#include "fake_profile_files.h"
#include "fake_registry.h"
#include "fake_service_host.h"
#include "support/recording_console.h"

namespace {

using namespace std::chrono_literals;
using platform::FakeServiceHost;

// Work of the main loop that a test can hold inside a tick.
struct Work {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  int served = 0;
  // While true, Tick blocks until a test clears it.
  bool holdTicks = false;
  bool inTick = false;

  void Tick() {
    std::unique_lock lock(mutex);
    ++ticks;
    inTick = true;
    changed.notify_all();
    // Notify first, so WaitInTick sees inTick while the tick is held.
    changed.wait(lock, [this] { return !holdTicks; });
    inTick = false;
  }

  void Serve(Agent& agent) {
    // Counted after the serve returns, so served > 0 means the loop got through a whole request.
    agent.port().ServeRequest();
    std::lock_guard lock(mutex);
    ++served;
    changed.notify_all();
  }
};

// Directory handed to the agent; LoggedTexts reads the log file under it.
constexpr const char* kDirectory = "/opt/quorvel/";

// A request port whose clients are the test: it sets `request`.
class FakePort final : public platform::RequestPort {
 public:
  // Holds a reference: the fixture's request_ event must outlive every port made on it.
  explicit FakePort(platform::Event& request) : request_(request) {}
  platform::Waited Wait(platform::Event& wake, std::chrono::milliseconds timeout) override {
    // Waits on the agent's wake event and the test's request event at once, up to the timeout.
    return platform::WaitForEither(wake, request_, timeout);
  }
  // Answers go nowhere and signals are dropped; these tests only count serves.
  void Serve(const platform::PortAnswer&) override {}
  void Signal() override {}

 private:
  platform::Event& request_;
};

// A console endpoint no reader ever attaches to, so tests hold no real port.
class WaitingEndpoint final : public platform::ConsoleEndpoint {
 public:
  platform::ConsoleWrite Write(const char*, uint32_t) override {
    return platform::ConsoleWrite::kNoReader;
  }
};

platform::Result<std::unique_ptr<platform::ConsoleEndpoint>> CreateWaiting(
    const platform::ConsoleAccess&) {
  return std::unique_ptr<platform::ConsoleEndpoint>(std::make_unique<WaitingEndpoint>());
}

class AgentServiceTest : public testing::Test {
 protected:
  // Stops and joins a thread still running after a failed assertion, since destroying a joinable
  // std::thread terminates the program.
  ~AgentServiceTest() override {
    if (service_.joinable()) {
      host.Deliver(platform::ServiceCommand::kStop);
      service_.join();
    }
  }

  // Ticks come in real time, as the agent has them.
  void Start() {
    // The wait hook goes to the port, serve and tick go to Work, and the port comes from
    // OpenFakePort.
    Start({&host,
           realClock.get(),
           &files,
           &registry,
           &profiles,
           &server,
           kDirectory,
           CreateWaiting,
           {[](Agent& agent, platform::Event& wake, std::chrono::milliseconds timeout) {
              return agent.port().Wait(wake, timeout);
            },
            [this](Agent& agent) { work_.Serve(agent); }, [this](Agent&) { work_.Tick(); }},
           OpenFakePort(),
           createHttpServer,
           metricsListen});
  }
  void Start(const AgentPlatform& agentPlatform) {
    // Copied into a member, since the thread reads it after Start returns.
    agentPlatform_ = agentPlatform;
    service_ = std::thread([this] { exitCode_ = AgentMain(agentPlatform_); });
  }
  RequestPortOpener OpenFakePort() {
    return [this]() -> platform::Result<std::unique_ptr<platform::RequestPort>> {
      // Set on the agent's thread when it opens its port; WaitUntilServing polls it.
      portOpened_ = true;
      return std::unique_ptr<platform::RequestPort>(std::make_unique<FakePort>(*request_));
    };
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
    // Up to 1000 tries 10 ms apart, about 10 s, for the agent to open its port.
    for (int attempt = 0; !portOpened_ && attempt < 1000; ++attempt)
      std::this_thread::sleep_for(10ms);
    if (!portOpened_) return false;
    // Raise a request that only the running loop can serve.
    request_->Set();
    std::unique_lock lock(work_.mutex);
    return work_.changed.wait_for(lock, 10s, [this] { return work_.served > 0; });
  }

  // For a further run in the same test.
  void NextRun() {
    // Each Start opens a fresh port, so the flag and the count are cleared before the next.
    portOpened_ = false;
    std::lock_guard lock(work_.mutex);
    work_.served = 0;
  }

  int Served() {
    std::lock_guard lock(work_.mutex);
    return work_.served;
  }

  // The entries' texts in file order, stamps left out.
  std::vector<std::string> LoggedTexts() {
    std::vector<std::string> texts;
    // operator[] makes an empty file if none was written, so a run that logs nothing yields no
    // texts.
    std::string content = files.files[kDirectory + std::string(kLogFileName1)].content;
    // A newline, date, time, a tick padded with spaces, then the entry's text, which is captured:
    // the opening entry gives just "API open ok".
    static const std::regex entry(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d+ ([^\n]*))");
    for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it)
      texts.push_back((*it)[1]);
    return texts;
  }

  FakeServiceHost host;
  // Used by the simulated runs; AgentServiceTest hands the agent realClock.
  platform::FakeClock clock;
  std::unique_ptr<platform::Clock> realClock = platform::CreateSystemClock();  // ticks in real time
  platform::FakeFileStreams files;
  platform::FakeRegistry registry;
  platform::FakeProfileFiles profiles;
  platform::FakeFileServer server;
  RecordingConsole console;
  // Set by the metrics tests before Start; with metricsListen unset the factory is never called.
  HttpServerFactory createHttpServer;
  std::optional<std::string> metricsListen;

  Work work_;
  std::unique_ptr<platform::Event> request_ = platform::CreateLocalEvent(false, false);

 private:
  // Atomic: written on the agent's thread, read on the test's.
  std::atomic<bool> portOpened_{false};
  AgentPlatform agentPlatform_{};
  std::thread service_;
  int exitCode_ = -1;
};

// Stop pending comes first and stopped last, with nothing else between.
void ExpectStopSequence(const std::vector<platform::ServiceState>& states) {
  // At least start pending, running, one stop pending and stopped.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], platform::ServiceState::kStartPending);
  EXPECT_EQ(states[1], platform::ServiceState::kRunning);
  EXPECT_EQ(states.back(), platform::ServiceState::kStopped);
  for (size_t i = 2; i + 1 < states.size(); ++i)
    EXPECT_EQ(states[i], platform::ServiceState::kStopPending) << "report " << i;
}

class StopControl : public AgentServiceTest,
                    public testing::WithParamInterface<platform::ServiceCommand> {};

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
  EXPECT_TRUE(host.Statuses().back().interactive);
  EXPECT_EQ(host.Statuses().back().accepted,
            (platform::AcceptedCommands{.stop = true, .shutdown = true}));
}

INSTANTIATE_TEST_SUITE_P(StopAndShutdown, StopControl,
                         testing::Values(platform::ServiceCommand::kStop,
                                         platform::ServiceCommand::kShutdown));

TEST_F(AgentServiceTest, InterrogateAndUnknownControlsReportAgainAndLogNothing) {
  Start();
  ASSERT_TRUE(WaitUntilServing());
  size_t logged = LoggedTexts().size();
  for (platform::ServiceCommand command :
       {platform::ServiceCommand::kInterrogate, platform::ServiceCommand::kOther}) {
    size_t reports = host.States().size();
    EXPECT_TRUE(host.Deliver(command));
    // Each control adds exactly one report, and the service stays running.
    ASSERT_EQ(host.States().size(), reports + 1);
    EXPECT_EQ(host.States().back(), platform::ServiceState::kRunning);
  }
  EXPECT_EQ(LoggedTexts().size(), logged);
}

// Controls keep coming from another thread while the agent ends and is destroyed: none may
// reach it then (AddressSanitizer sees one that does), and all its log lines are written.
TEST_F(AgentServiceTest, ControlsWhileTheAgentEndsReachNoEndedAgent) {
  // Twenty runs, since a control landing on an ended agent is a matter of timing.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    std::atomic<bool> done{false};
    Start();
    ASSERT_TRUE(WaitUntilServing());
    // Interrogations keep arriving on a separate thread through the stop and the agent's end.
    std::thread controls([&] {
      while (!done) host.Deliver(platform::ServiceCommand::kInterrogate);
    });
    EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
    EXPECT_EQ(Finish(), 0);
    done = true;
    controls.join();
    // Once AgentMain has returned, the host refuses controls.
    EXPECT_FALSE(host.Deliver(platform::ServiceCommand::kInterrogate)) << "after the agent ended";
    EXPECT_EQ(host.States().back(), platform::ServiceState::kStopped);
    std::vector<std::string> texts = LoggedTexts();
    ASSERT_GE(texts.size(), 2u);
    // Stop and stop pending are the last two entries, in either order, after any others.
    std::vector<std::string> last(texts.end() - 2, texts.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"service stop", "service stop pending"}));
    NextRun();
  }
}

TEST_F(AgentServiceTest, StopDuringATickWaitsForTheTickToEnd) {
  HoldTicks(true);
  Start();
  ASSERT_TRUE(host.WaitForState(platform::ServiceState::kRunning, 10s));
  ASSERT_TRUE(WaitInTick());
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
  // Stop pending is reported at once while the tick is still held.
  EXPECT_EQ(host.States().back(), platform::ServiceState::kStopPending);
  // Only after release can the loop see the stop and end.
  HoldTicks(false);
  EXPECT_EQ(Finish(), 0);
  ExpectStopSequence(host.States());
}

TEST_F(AgentServiceTest, StopDuringStartEndsTheLoopBeforeAnyTick) {
  Start();
  ASSERT_TRUE(host.WaitForState(platform::ServiceState::kRunning, 10s));
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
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
  // Raised while the tick is held, so on release the loop has both the request and the stop before
  // it.
  request_->Set();
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
  HoldTicks(false);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(Served(), 1) << "only the request made to see the loop run";
}

TEST_F(AgentServiceTest, OutsideTheServiceManagerItEndsAtOnceWithZero) {
  host.startedByServiceManager = false;
  Start();
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(host.States().empty());
  EXPECT_TRUE(LoggedTexts().empty());
}

// Simulated time: each wait moves the fake clock by what it would have slept, and clients
// ask at a fixed rate. The service is stopped at the end.
struct Simulation {
  // The fake clock each wait advances.
  platform::FakeClock* clock = nullptr;
  // Called once the run's end is reached; Run makes it deliver a stop to the host.
  std::function<void()> stop;
  uint32_t elapsedMs = 0;
  uint32_t endMs = 0;
  uint32_t requestEveryMs = 0;  // 0: no client asks
  // Simulated time of the next client request; it starts at requestEveryMs and moves on by it
  // after each one.
  uint32_t nextRequestMs = 0;
  uint32_t arriveAtMs = 0;  // 0: no console reader arrives
  // Run when the reader arrives, at arriveAtMs.
  std::function<void()> arrive;
  int served = 0;
  // Count of calls to Wait, the loop's wake-ups.
  int waits = 0;

  // Stands for one wait of the main loop: it returns at once, having moved the clock to the
  // earliest of the next request, the run's end, a reader's arrival or the timeout.
  platform::Waited Wait(platform::Event& wake, std::chrono::milliseconds timeout) {
    Simulation& sim = *this;
    ++sim.waits;
    // At or past the end it delivers the stop, and the wake check below lets a stop that set wake
    // end this very wait.
    if (sim.elapsedMs >= sim.endMs) stop();
    if (wake.Wait(std::chrono::milliseconds(0))) return platform::Waited::kFirst;
    const auto timeoutMs = static_cast<uint32_t>(timeout.count());
    // A request due within the timeout ends the wait early: elapsed 0, requests every 200 ms and a
    // 10 s timeout give a step of 200 and kSecond, and 60 s of that serves 300.
    bool request = sim.requestEveryMs && sim.nextRequestMs - sim.elapsedMs <= timeoutMs;
    uint32_t step = request ? sim.nextRequestMs - sim.elapsedMs : timeoutMs;
    // Never step past the end; a request beyond it is dropped.
    if (sim.endMs - sim.elapsedMs < step) {
      step = sim.endMs - sim.elapsedMs;
      request = false;
    }
    // An arrival inside the step shortens it to the arrival, and a request still pending comes on
    // a later wait, since nextRequestMs is not moved.
    bool arrival = sim.arriveAtMs > sim.elapsedMs && sim.arriveAtMs - sim.elapsedMs <= step;
    if (arrival) step = sim.arriveAtMs - sim.elapsedMs;
    sim.clock->Advance(step);
    sim.elapsedMs += step;
    if (arrival) {
      sim.arriveAtMs = 0;
      arrive();
      // If arriving set wake, the loop is woken by it; otherwise the step reads as a timeout.
      return wake.Wait(std::chrono::milliseconds(0)) ? platform::Waited::kFirst
                                                     : platform::Waited::kTimedOut;
    }
    if (!request) return platform::Waited::kTimedOut;
    sim.nextRequestMs += sim.requestEveryMs;
    return platform::Waited::kSecond;
  }
};

class SimulatedAgentTest : public AgentServiceTest {
 protected:
  SimulatedAgentTest() {
    clock.now = platform::UtcTime(2026, 12, 12, 14, 0, 0);
    clock.tick = 0xFFFFFFFFu - 5000;  // the tick count wraps during the run
    simulation_.clock = &clock;
  }

  // Blocks until AgentMain returns, so only the agent's thread touches the simulation while it
  // runs.
  int Run(uint32_t durationMs, uint32_t requestEveryMs, RequestPortOpener opener) {
    simulation_.endMs = durationMs;
    simulation_.stop = [this] { host.Deliver(platform::ServiceCommand::kStop); };
    // The first request comes one period in.
    simulation_.requestEveryMs = simulation_.nextRequestMs = requestEveryMs;
    // Serving only counts, and each tick runs the agent's real sampler, whose reads of the file
    // server Samples counts.
    Start({&host,
           &clock,
           &files,
           &registry,
           &profiles,
           &server,
           kDirectory,
           console.Endpoints(),
           {[this](Agent&, platform::Event& wake, std::chrono::milliseconds timeout) {
              // Every wait is simulated: nothing sleeps.
              return simulation_.Wait(wake, timeout);
            },
            [this](Agent&) { ++simulation_.served; }, [](Agent& agent) { agent.sampler().Tick(); }},
           std::move(opener),
           createHttpServer,
           metricsListen});
    return Finish();
  }
  // Each sample reads the counters once.
  int Samples() const { return server.statisticsReads; }
  // A fresh run in the same test.
  void NextCase() {
    console.Clear();
    server.statisticsReads = 0;
    simulation_ = Simulation{};
    // Simulation{} cleared the clock pointer, so it is set again.
    simulation_.clock = &clock;
  }

  Simulation simulation_;
};

TEST_F(SimulatedAgentTest, RequestsEvery200MsHoldBackNoSample) {
  struct Case {
    uint32_t requestEveryMs;
    int served;
  } cases[] = {{0, 0}, {200, 300}, {1, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestEveryMs);
    EXPECT_EQ(Run(60000, c.requestEveryMs, OpenFakePort()), 0);
    // The first tick finds the console and samples at once, then one every 10 s.
    EXPECT_EQ(Samples(), 6) << console.text;
    EXPECT_EQ(simulation_.served, c.served);
    NextCase();
  }
}

// An idle agent wakes once per sample, not every 2 s: each wake-up costs a
// sleeping server more than the sample itself.
TEST_F(SimulatedAgentTest, LoopWakesOnlyForSamplesUnlessAConsoleMustBeProbed) {
  struct Case {
    const char* name;
    bool tellsArrivals;
    bool attached;
    int waits;
  } cases[] = {
      // Woken at 2, 12, ... 52 s and at the end, 60 s; the last wait ends the run.
      {"the endpoint tells of readers", true, false, 8},
      {"a reader is attached from the first tick", false, true, 8},
      {"only probing finds a reader", false, false, 31},
  };
  // Probing wakes the loop every 2 s: 30 wake-ups at 2 ... 60 s plus the final wait make 31.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.tellsArrivals = c.tellsArrivals;
    console.attached = c.attached;
    EXPECT_EQ(Run(60000, 0, OpenFakePort()), 0);
    EXPECT_EQ(Samples(), 6);
    EXPECT_EQ(simulation_.waits, c.waits);
    NextCase();
  }
}

TEST_F(SimulatedAgentTest, ReaderThatArrivesIsGreetedAtOnceAndSampledTenSecondsOn) {
  console.tellsArrivals = true;
  console.attached = false;
  // The reader turns up at 25 s, after the sample at 22 s.
  simulation_.arriveAtMs = 25000;
  simulation_.arrive = [this] {
    console.attached = true;
    if (console.arrive) console.arrive();
  };
  EXPECT_EQ(Run(36000, 0, OpenFakePort()), 0);
  // Samples at 2, 12 and 22 s, the greeting's at 25 s, then 35 s.
  EXPECT_EQ(Samples(), 5);
  ASSERT_GE(console.writes.size(), 3u);
  // The greeting's first write is a bare newline.
  EXPECT_EQ(console.writes[0], "\n");
  std::vector<std::string> texts = LoggedTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "console connected newly"), 1);
}

TEST_F(SimulatedAgentTest, PortThatCannotOpenIsLoggedOnceAndTriedEachMinuteWhileSampling) {
  int attempts = 0;
  // Fails twice with "busy", then opens; attempts lives in the test, so the opener captures it by
  // reference.
  RequestPortOpener busy = [&]() -> platform::Result<std::unique_ptr<platform::RequestPort>> {
    if (++attempts < 3) return {platform::Failure::kSystem, "busy"};
    return std::unique_ptr<platform::RequestPort>(std::make_unique<FakePort>(*request_));
  };
  // 150 s leaves room for tries at 0, 60 and 120 s and samples at 2, 12 ... 142 s, fifteen.
  EXPECT_EQ(Run(150000, 0, busy), 0);
  EXPECT_EQ(attempts, 3) << "at 0, 60 and 120 s";
  EXPECT_EQ(Samples(), 15);
  std::vector<std::string> texts = LoggedTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "API open ng: busy"), 1);
  auto ok = std::find(texts.begin(), texts.end(), "API open ok");
  ASSERT_NE(ok, texts.end());
  // The failure is logged once, before the opening succeeds.
  EXPECT_LT(std::find(texts.begin(), texts.end(), "API open ng: busy"), ok);
}

// A console port held by another program at start is logged once and tried
// each minute while the agent samples; the first reader after it is found.
TEST_F(SimulatedAgentTest, ConsoleThatCannotListenIsLoggedOnceAndTriedEachMinute) {
  const std::string busy =
      "console endpoint not started: cannot listen on [::]:7141: Address already in use";
  struct Case {
    uint32_t durationMs;
    int attempts;
  } cases[] = {{119999, 2}, {120000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.durationMs);
    console.refusals = 2;
    console.attempts = 0;
    // The log file is shared by all runs in the test, so each run counts only the entries after
    // this.
    size_t before = LoggedTexts().size();
    EXPECT_EQ(Run(c.durationMs, 0, OpenFakePort()), 0);
    EXPECT_EQ(console.attempts, c.attempts) << "at 0, 60 and 120 s";
    // Samples at 2, 12 ... 112 s: twelve either way.
    EXPECT_EQ(Samples(), 12);
    std::vector<std::string> texts = LoggedTexts();
    EXPECT_EQ(std::count(texts.begin() + before, texts.end(), busy), 1);
    NextCase();
  }
  // One refusal: the try at 60 s listens, and a reader is found after the failure logged at 0 s.
  console.refusals = 1;
  console.attempts = 0;
  size_t before = LoggedTexts().size();
  EXPECT_EQ(Run(70000, 0, OpenFakePort()), 0);
  std::vector<std::string> all = LoggedTexts();
  std::vector<std::string> texts(all.begin() + before, all.end());
  auto failed = std::find(texts.begin(), texts.end(), busy);
  auto found = std::find(texts.begin(), texts.end(), "console connected newly");
  ASSERT_NE(found, texts.end()) << testing::PrintToString(texts);
  EXPECT_LT(failed, found);
}

// Stands for the HTTP server: what the agent made it with, and whether it is gone.
struct MadeServers {
  std::mutex mutex;
  int made = 0;
  int destroyed = 0;
  // The settings and handler of the last call, kept so a test can drive the handler itself.
  platform::HttpSettings settings;
  platform::HttpHandler handler;
};

class RecordedServer : public platform::HttpServer {
 public:
  // Shares the record, so it stays alive for as long as a server does.
  explicit RecordedServer(std::shared_ptr<MadeServers> made) : made_(std::move(made)) {}
  ~RecordedServer() override {
    std::lock_guard lock(made_->mutex);
    // Counted under the lock, as destruction and the test's reads may come from different threads.
    ++made_->destroyed;
  }

 private:
  std::shared_ptr<MadeServers> made_;
};

// Records every call, failing ones included, then fails with a fixed text or returns a
// RecordedServer.
HttpServerFactory RecordingFactory(std::shared_ptr<MadeServers> made, bool fail) {
  return [made, fail](const platform::HttpSettings& settings, platform::HttpHandler handler)
             -> platform::Result<std::unique_ptr<platform::HttpServer>> {
    std::lock_guard lock(made->mutex);
    ++made->made;
    made->settings = settings;
    made->handler = std::move(handler);
    if (fail)
      return {platform::Failure::kSystem,
              "cannot listen on 127.0.0.1:9464: Address already in use"};
    return std::unique_ptr<platform::HttpServer>(std::make_unique<RecordedServer>(made));
  };
}

TEST_F(AgentServiceTest, MetricsEndpointLivesWithTheMainLoopAndServesItsPages) {
  auto made = std::make_shared<MadeServers>();
  createHttpServer = RecordingFactory(made, false);
  metricsListen = "127.0.0.1:9464";
  Start();
  // By the time a request is served the server has been made, once.
  ASSERT_TRUE(WaitUntilServing());
  {
    std::lock_guard lock(made->mutex);
    ASSERT_EQ(made->made, 1);
    EXPECT_EQ(made->destroyed, 0);
    ASSERT_EQ(made->settings.listen.size(), 1u);
    EXPECT_EQ(made->settings.listen[0].port, 9464);
    // The recorded handler answers directly, with no network between.
    platform::HttpReply landing = made->handler({"/", {}, ""});
    EXPECT_EQ(landing.status, 200);
    EXPECT_NE(landing.body.find("href=\"/metrics\""), std::string::npos) << landing.body;
    EXPECT_EQ(made->handler({"/nothing", {}, ""}).status, 404);
  }
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
  EXPECT_EQ(Finish(), 0);
  std::lock_guard lock(made->mutex);
  EXPECT_EQ(made->destroyed, 1) << "stopped with the main loop";
  std::vector<std::string> texts = LoggedTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "metrics endpoint on 127.0.0.1:9464"),
            texts.end())
      << testing::PrintToString(texts);
}

TEST_F(AgentServiceTest, MetricsEndpointThatCannotListenIsLoggedOnceAndTheAgentRunsOn) {
  auto made = std::make_shared<MadeServers>();
  createHttpServer = RecordingFactory(made, true);
  metricsListen = "127.0.0.1:9464";
  HoldTicks(true);
  Start();
  ASSERT_TRUE(WaitUntilServing());
  // The failed endpoint does not stop sampling: the loop still reaches a tick.
  ASSERT_TRUE(WaitInTick()) << "it still samples";
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
  HoldTicks(false);
  EXPECT_EQ(Finish(), 0);
  std::vector<std::string> texts = LoggedTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "metrics endpoint not started: cannot listen on 127.0.0.1:9464: Address "
                       "already in use"),
            1)
      << testing::PrintToString(texts);
}

TEST_F(SimulatedAgentTest, MetricsEndpointThatCannotStartIsLoggedOncePerReasonAndTriedEachMinute) {
  auto made = std::make_shared<MadeServers>();
  const char* busy = "cannot listen on 127.0.0.1:7142: Address already in use";
  // One reason per attempt; the last, empty, stands for success and is repeated for any later
  // call.
  const char* reasons[] = {busy, busy, "web.yml: basic_auth_users names no user", busy, ""};
  size_t attempts = 0;
  createHttpServer =
      [&](const platform::HttpSettings&,
          platform::HttpHandler) -> platform::Result<std::unique_ptr<platform::HttpServer>> {
    // std::min keeps later calls on the last entry.
    const char* reason = reasons[std::min(attempts++, std::size(reasons) - 1)];
    if (!*reason)
      return std::unique_ptr<platform::HttpServer>(std::make_unique<RecordedServer>(made));
    return {platform::Failure::kSystem, reason};
  };
  metricsListen = "127.0.0.1:7142";
  // 270 s gives tries at 0, 60, 120, 180 and 240 s and samples at 2, 12 ... 262 s, 27.
  EXPECT_EQ(Run(270000, 0, OpenFakePort()), 0);
  EXPECT_EQ(attempts, 5u) << "at 0, 60, 120, 180 and 240 s, then kept";
  EXPECT_EQ(Samples(), 27) << "sampling went on";
  std::vector<std::string> texts = LoggedTexts();
  std::vector<std::string> endpoint;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(endpoint),
               [](const std::string& text) { return text.starts_with("metrics endpoint"); });
  // A reason is logged only when it differs from the last: busy twice gives one entry, the new
  // reason one, busy again one, then the start.
  EXPECT_EQ(endpoint, (std::vector<std::string>{
                          std::string("metrics endpoint not started: ") + busy,
                          "metrics endpoint not started: web.yml: basic_auth_users names no user",
                          std::string("metrics endpoint not started: ") + busy,
                          "metrics endpoint on 127.0.0.1:7142"}));
  std::lock_guard lock(made->mutex);
  EXPECT_EQ(made->destroyed, 1) << "the one that started, with the main loop";
}

TEST_F(AgentServiceTest, MetricsEndpointIsOffByDefault) {
  auto made = std::make_shared<MadeServers>();
  createHttpServer = RecordingFactory(made, false);
  Start();
  ASSERT_TRUE(WaitUntilServing());
  EXPECT_TRUE(host.Deliver(platform::ServiceCommand::kStop));
  EXPECT_EQ(Finish(), 0);
  std::lock_guard lock(made->mutex);
  EXPECT_EQ(made->made, 0);
}

}  // namespace
