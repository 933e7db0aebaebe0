#include "agent_service.h"

#include <algorithm>
#include <clocale>

#include "agent/console/console_access.h"
#include "agent/log/activity_log.h"
#include "agent/port/api_port.h"
#include "agent/traffic/traffic_sampler.h"
#include "agent_state.h"
#include "platform/program_files.h"

namespace {

// Enough for the service thread to finish its last entry after it reported
// stopped; a thread stuck longer is not waited for.
constexpr uint32_t kServiceDoneWaitMs = 30000;

AgentPlatform& TheAgentPlatform() {
  static AgentPlatform agentPlatform{};
  return agentPlatform;
}

// Sends the record with the state set (0: as it stands), outside the lock that
// the caller holds through `lock`. Nothing is sent after stopped; stopped
// waits for the reports already under way.
void Report(ServiceControl& control, std::unique_lock<std::mutex>& lock, uint32_t state) {
  if (control.stoppedReported) return;
  if (state == platform::kServiceStopped) {
    control.stoppedReported = true;
    control.reportsDone.wait(lock, [&] { return control.reportsInFlight == 0; });
  }
  if (state) control.status.currentState = state;
  platform::ServiceStatus status = control.status;
  ++control.reportsInFlight;
  lock.unlock();
  TheAgentPlatform().serviceHost->SetStatus(control.statusHandle, status);
  lock.lock();
  --control.reportsInFlight;
  control.reportsDone.notify_all();
}

}  // namespace

ServiceControl& TheServiceControl() {
  static ServiceControl control;
  return control;
}

AgentWork DefaultAgentWork() { return {ApiPortWait, ApiPortServeRequest, SampleTraffic}; }

int AgentMain(const AgentPlatform& agentPlatform) {
  if (!platform::ProgramIdentityKnown()) return 1;
  std::setlocale(LC_ALL, "");
  RunServiceDispatcher(agentPlatform);
  return TheServiceControl().failed ? 1 : 0;
}

void RunServiceDispatcher(const AgentPlatform& agentPlatform) {
  TheAgentPlatform() = agentPlatform;
  AgentState& state = TheAgentState();
  state.fileServer = agentPlatform.fileServer;
  state.store.files = agentPlatform.profileFiles;
  state.store.clock = agentPlatform.clock;
  ServiceControl& control = TheServiceControl();
  control.failed = false;
  control.serviceDone = platform::CreateLocalEvent(true, false);
  LogInit(*agentPlatform.clock, *agentPlatform.fileStreams, *agentPlatform.registry);
  state.consoleAccess = ReadConsoleAccess(*agentPlatform.registry, *agentPlatform.clock);
  if (agentPlatform.serviceHost->RunDispatcher(kServiceName, AgentServiceMain) &&
      control.serviceDone)
    control.serviceDone->Wait(kServiceDoneWaitMs);
  LogTerm();
}

void AgentServiceMain() {
  ServiceControl& control = TheServiceControl();
  LogEvent("%t Quorvel Agent");
  bool woken;
  {
    std::lock_guard guard(control.statusLock);
    control.wakeEvent = platform::CreateLocalEvent(false, false);
    woken = control.wakeEvent != nullptr;
  }
  control.failed = !woken;
  if (woken) {
    control.statusHandle =
        TheAgentPlatform().serviceHost->RegisterControlHandler(kServiceName, ServiceControlHandler);
    {
      std::lock_guard guard(control.statusLock);
      control.status = {};
      control.status.serviceType = kServiceType;
      control.status.controlsAccepted = kControlsAccepted;
      control.stoppedReported = false;
    }
    ReportServiceState(platform::kServiceStartPending);
    ReportServiceState(platform::kServiceRunning);
    LogEvent("%t service running");
    AgentMainLoop(control);
  }
  ReportServiceState(platform::kServiceStopped);
  LogEvent("%t service stop");
  {
    std::lock_guard guard(control.statusLock);
    control.wakeEvent.reset();
  }
  if (control.serviceDone) control.serviceDone->Set();
}

void ReportServiceState(uint32_t state) {
  ServiceControl& control = TheServiceControl();
  std::unique_lock lock(control.statusLock);
  Report(control, lock, state);
}

void ServiceControlHandler(uint32_t control) {
  if (control == platform::kControlStop || control == platform::kControlShutdown)
    RequestServiceStop();
  ServiceControl& service = TheServiceControl();
  std::unique_lock lock(service.statusLock);
  Report(service, lock, 0);
}

void RequestServiceStop() {
  ServiceControl& control = TheServiceControl();
  {
    // The wake-up and the count of this report happen under one lock, so
    // stop pending reaches the service manager before stopped can.
    std::unique_lock lock(control.statusLock);
    control.stopRequested = 1;
    if (control.wakeEvent) control.wakeEvent->Set();
    Report(control, lock, platform::kServiceStopPending);
  }
  LogEvent("%t service stop pending");
}

namespace {

// Whether `deadline` has come at `now`; tick counts wrap.
bool Due(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

uint32_t Until(uint32_t now, uint32_t deadline) { return Due(now, deadline) ? 0 : deadline - now; }

}  // namespace

void AgentMainLoop(ServiceControl& control) {
  const AgentPlatform& agentPlatform = TheAgentPlatform();
  platform::Clock& clock = *agentPlatform.clock;
  const AgentWork& work = agentPlatform.work;
  bool portOpen = ApiPortOpen(agentPlatform.openRequestPort);
  AgentInit();
  uint32_t nextTick = clock.TickCount() + kTickIntervalMs;
  uint32_t nextPortTry = clock.TickCount() + kPortRetryMs;
  for (;;) {
    uint32_t keepAlive = agentPlatform.serviceHost->KeepAlive();
    uint32_t wait = std::min(Until(clock.TickCount(), nextTick), keepAlive);
    int woken = work.wait(*control.wakeEvent, wait);
    // A port whose wait fails must not spin the loop: wait for a stop alone.
    if (woken != 0 && woken != 1 && woken != platform::kWaitTimeout)
      woken = control.wakeEvent->Wait(wait) ? 0 : platform::kWaitTimeout;
    if (woken == 0) break;
    if (woken == 1) work.serveRequest();
    uint32_t now = clock.TickCount();
    if (!Due(now, nextTick)) continue;
    work.tick();
    // A tick that overran its interval is not made up for by a burst of ticks.
    nextTick += kTickIntervalMs;
    if (Due(clock.TickCount(), nextTick)) nextTick = clock.TickCount() + kTickIntervalMs;
    if (!portOpen && Due(now, nextPortTry)) {
      portOpen = ApiPortOpen(agentPlatform.openRequestPort);
      nextPortTry = now + kPortRetryMs;
    }
  }
  // Clients see the port go with the service; the socket file goes too.
  ApiPortClose();
}

AgentPlatform SystemAgentPlatform() {
  return {&platform::SystemServiceHost(),
          &platform::SystemClock(),
          &platform::SystemFileStreams(),
          &platform::SystemRegistry(),
          &platform::SystemProfileFiles(),
          &platform::SystemFileServer(),
          DefaultAgentWork(),
          platform::OpenRequestPort};
}
