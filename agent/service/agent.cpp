/*
 * Builds the agent's parts from the platform it is lent and runs them as a service. The service
 * host's thread calls Run, which reports states around MainLoop. MainLoop waits on the wake event
 * and the port, serves requests, retries the port, metrics endpoint and console, and ticks when
 * due. Run sets serviceDone_ last, and AgentMain keeps the agent for good if that thread outlasts
 * the wait.
 */
#include "agent.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <utility>

#include "agent/console/console_access.h"
#include "agent/metrics/metrics_access.h"
#include "agent/settings/registry_settings.h"
#include "common/tick_schedule.h"
#include "platform/host_name.h"
#include "platform/program_files.h"

namespace {

// Enough for the service thread to finish its last entry after it reported
// stopped; a thread stuck longer is not waited for.
constexpr std::chrono::milliseconds kServiceDoneWait(30000);

// For tests, which need a port of their own.
std::optional<std::string> MetricsListenFromEnvironment() {
  const char* text = std::getenv("QUORVEL_METRICS_LISTEN");
  if (!text) return std::nullopt;
  return std::string(text);
}

platform::ConsoleAccess GreetedAtOnce(platform::ConsoleAccess access,
                                      std::function<void()> arrived) {
  // Here the callback nudges the service control, so the main loop wakes and greets a newly
  // arrived console reader without waiting for a tick.
  access.arrived = std::move(arrived);
  return access;
}

}  // namespace

AgentWork DefaultAgentWork() {
  return {[](Agent& agent, platform::Event& wake, std::chrono::milliseconds timeout) {
            return agent.port().Wait(wake, timeout);
          },
          [](Agent& agent) { agent.port().ServeRequest(); },
          [](Agent& agent) {
            agent.sampler().Tick();
            agent.textfile().Update();
          }};
}

// Members are built in declaration order, each taking references to those before it; the log comes
// first because the later parts log to it. The sampler gets figures_ only when a metrics listen
// address or a textfile directory is set, and a null pointer otherwise.
Agent::Agent(const AgentPlatform& agentPlatform)
    : platform_(agentPlatform),
      folder_(platform_.programDirectory),
      log_(*platform_.clock, *platform_.fileStreams, ReadLogSettings(*platform_.registry), folder_),
      port_(log_, platform_.openRequestPort),
      console_(log_, *platform_.clock,
               GreetedAtOnce(ReadConsoleAccess(*platform_.registry, *platform_.clock, log_),
                             [this] { control_.Nudge(); }),
               platform_.createConsole),
      store_(*platform_.profileFiles, *platform_.clock, folder_.Path(kDayFileName),
             folder_.Path(kHourFileName), log_),
      report_(console_, store_, *platform_.fileServer),
      metricsSettings_(ReadMetricsSettings(*platform_.registry, log_)),
      metricsAccess_(
          ReadMetricsAccess(*platform_.registry, *platform_.clock, log_, platform_.metricsListen)),
      // Figures cost listings and sums each sample: only for someone who reads them.
      peerStore_(*platform_.profileFiles, folder_.Path(kPeerDayFileName)),
      peers_(peerStore_, store_, *platform_.fileServer, log_,
             static_cast<int>(ReadBoundedDword(*platform_.registry, log_, "users_keep_days",
                                               kDefaultPeerKeepDays, 1, kMostPeerKeepDays))),
      sampler_(store_, *platform_.clock, *platform_.fileServer, console_, report_, log_, peers_,
               metricsSettings_.userSeries,
               metricsAccess_.listen.empty() && metricsSettings_.textfileDirectory.empty()
                   ? nullptr
                   : &figures_),
      pages_(figures_, store_, peerStore_, *platform_.clock, metricsSettings_.showNames,
             QUORVEL_VERSION, platform_.hostName),
      textfile_(figures_, *platform_.fileStreams, log_, metricsSettings_.textfileDirectory,
                QUORVEL_VERSION),
      serviceDone_(platform::CreateLocalEvent(true, false)) {}

Agent::~Agent() { log_.Close(); }

bool Agent::RunService() {
  // The wait for the service thread happens only when the dispatcher returned true and the event
  // exists, and it lasts at most 30 s.
  failed_ = false;
  if (platform_.serviceHost->RunDispatcher(kServiceName, *this) && serviceDone_)
    serviceDone_->Wait(kServiceDoneWait);
  return !failed_;
}

void Agent::Run() {
  running_ = true;
  log_.Log("Quorvel Agent");
  bool woken = control_.OpenWake();
  // Without the wake event the loop cannot be stopped, so the service ends at once as failed, yet
  // it still reports stopped and sets serviceDone_ below.
  failed_ = !woken;
  if (woken) {
    control_.Begin(platform_.serviceHost->RegisterControlHandler(kServiceName), kInteractiveService,
                   kAcceptedCommands);
    control_.Report(platform::ServiceState::kStartPending);
    control_.Report(platform::ServiceState::kRunning);
    log_.Log("service running");
    MainLoop();
  }
  control_.Report(platform::ServiceState::kStopped);
  log_.Log("service stop");
  control_.CloseWake();
  // running_ is cleared before serviceDone_ is set, so a caller woken by the event also sees
  // ServiceDone return true.
  running_ = false;
  if (serviceDone_) serviceDone_->Set();
}

void Agent::Control(platform::ServiceCommand command) {
  // Stop and shutdown both request a stop; every command, these two included, then has the status
  // reported again.
  if (command == platform::ServiceCommand::kStop ||
      command == platform::ServiceCommand::kShutdown) {
    control_.RequestStop();
    log_.Log("service stop pending");
  }
  control_.ReportAgain();
}

void Agent::MainLoop() {
  platform::Clock& clock = *platform_.clock;
  const AgentWork& work = platform_.work;
  platform::Event& wake = control_.wake();
  RetrySchedule portRetry(kPortRetryMs);
  RetrySchedule metricsRetry(kPortRetryMs);
  portRetry.Attempted(port_.Open(), clock.TickCount());
  console_.Open();
  metricsRetry.Attempted(OpenMetrics(), clock.TickCount());
  uint32_t nextTick = clock.TickCount() + kTickIntervalMs;
  for (;;) {
    uint32_t now = clock.TickCount();
    uint32_t wait = TicksUntil(now, nextTick);
    if (std::optional<std::chrono::milliseconds> keepAlive = platform_.serviceHost->KeepAlive())
      wait = static_cast<uint32_t>(std::min<int64_t>(wait, keepAlive->count()));
    // The wait ends at the earliest of the next tick, the host's keep-alive, the two retry
    // deadlines and the console's retry. With a tick 1500 ms away, a keep-alive of 1000 ms and
    // retries 60000 ms away, the wait is 1000 ms.
    wait = std::min(
        {wait, portRetry.MsUntil(now), metricsRetry.MsUntil(now), console_.MsUntilRetry()});
    platform::Waited woken = work.wait(*this, wake, std::chrono::milliseconds(wait));
    // A port whose wait fails must not spin the loop: wait for the wake event alone.
    if (woken == platform::Waited::kFailed)
      woken = wake.Wait(std::chrono::milliseconds(wait)) ? platform::Waited::kFirst
                                                         : platform::Waited::kTimedOut;
    if (woken == platform::Waited::kFirst && control_.StopRequested()) break;
    // kSecond means a client waits. It is served, and the loop then goes back to waiting unless
    // the tick is due.
    if (woken == platform::Waited::kSecond) work.serveRequest(*this);
    now = clock.TickCount();
    if (portRetry.Due(now)) portRetry.Attempted(port_.Open(), now);
    if (metricsRetry.Due(now)) metricsRetry.Attempted(OpenMetrics(), now);
    console_.RetryWhenDue();
    // Woken without a stop: a console reader arrived, and is greeted at once.
    if (woken != platform::Waited::kFirst && !TickDue(now, nextTick)) continue;
    work.tick(*this);
    // The next deadline is counted from the end of the tick, so a long tick delays the next one
    // rather than causing a burst.
    nextTick = clock.TickCount() + NextTickIn();
  }
  // Clients see the port and the console go with the service; the socket file goes too.
  port_.Close();
  console_.Close();
  metrics_.reset();
}

uint32_t Agent::NextTickIn() const {
  // With a sample due in 60000 ms and a console still to probe for, the next tick comes in 2000
  // ms; without probing, it comes in 60000 ms.
  uint32_t untilSample = sampler_.MsUntilDue();
  return console_.NeedsProbing() ? std::min(untilSample, kTickIntervalMs) : untilSample;
}

bool Agent::OpenMetrics() {
  if (metricsAccess_.listen.empty() || !platform_.createHttpServer) return true;
  platform::Result<std::unique_ptr<platform::HttpServer>> made = platform_.createHttpServer(
      metricsAccess_,
      [this](const platform::HttpRequest& request) { return pages_.Serve(request); });
  if (!made) {
    // A reason is logged only when it differs from the last one logged. The reset on success lets
    // the same reason be logged again after a later failure.
    if (made.error().reason != metricsFailure_)
      log_.Log("metrics endpoint not started: " + made.error().reason);
    metricsFailure_ = made.error().reason;
    return false;
  }
  metrics_ = *std::move(made);
  log_.Log("metrics endpoint on " + FormatListen(metricsAccess_));
  metricsFailure_ = "";
  return true;
}

int AgentMain(const AgentPlatform& agentPlatform, std::unique_ptr<SystemPlatform> lender) {
  if (!platform::ProgramIdentityKnown()) return 1;
  std::setlocale(LC_ALL, "");
  auto agent = std::make_unique<Agent>(agentPlatform);
  int exitCode = agent->RunService() ? 0 : 1;
  // A service thread stuck past the wait still uses the agent: it stays for
  // the rest of the process.
  if (!agent->ServiceDone()) {
    // Releasing without deleting skips the destructors, so the stuck thread keeps using memory
    // that stays valid until the process exits.
    static_cast<void>(agent.release());
    static_cast<void>(lender.release());
  }
  return exitCode;
}

AgentPlatform SystemAgentPlatform(const SystemPlatform& system) {
  return {system.serviceHost.get(),     system.clock.get(),
          system.fileStreams.get(),     system.registry.get(),
          system.profileFiles.get(),    system.fileServer.get(),
          platform::ProgramDirectory(), platform::CreateConsoleEndpoint,
          DefaultAgentWork(),           platform::OpenRequestPort,
          platform::CreateHttpServer,   MetricsListenFromEnvironment(),
          platform::HostName()};
}
