#include "agent_service.h"

#include <clocale>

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

void SendStatus(ServiceControl& control) {
  TheAgentPlatform().serviceHost->SetStatus(control.statusHandle, control.status);
}

// Nothing may follow a stopped report.
void ReportStateLocked(ServiceControl& control, uint32_t state) {
  if (control.status.currentState == platform::kServiceStopped &&
      state != platform::kServiceStopped)
    return;
  control.status.currentState = state;
  SendStatus(control);
}

}  // namespace

ServiceControl& TheServiceControl() {
  static ServiceControl control;
  return control;
}

AgentWork DefaultAgentWork() { return {ApiPortServeRequest, SampleTraffic}; }

int AgentMain(const AgentPlatform& agentPlatform) {
  if (!platform::ProgramIdentityKnown()) return 1;
  std::setlocale(LC_ALL, "");
  RunServiceDispatcher(agentPlatform);
  return 0;
}

void RunServiceDispatcher(const AgentPlatform& agentPlatform) {
  TheAgentPlatform() = agentPlatform;
  ServiceControl& control = TheServiceControl();
  control.serviceDone = platform::CreateLocalEvent(true, false);
  LogInit(*agentPlatform.clock, *agentPlatform.fileStreams, *agentPlatform.registry);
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
  if (woken) {
    control.statusHandle =
        TheAgentPlatform().serviceHost->RegisterControlHandler(kServiceName, ServiceControlHandler);
    {
      std::lock_guard guard(control.statusLock);
      control.status = {};
      control.status.serviceType = kServiceType;
      control.status.controlsAccepted = kControlsAccepted;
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
  std::lock_guard guard(control.statusLock);
  ReportStateLocked(control, state);
}

void ServiceControlHandler(uint32_t control) {
  if (control == platform::kControlStop || control == platform::kControlShutdown)
    RequestServiceStop();
  ServiceControl& service = TheServiceControl();
  std::lock_guard guard(service.statusLock);
  // After stopped the service manager may already have let the service go.
  if (service.status.currentState != platform::kServiceStopped) SendStatus(service);
}

void RequestServiceStop() {
  ServiceControl& control = TheServiceControl();
  {
    // Held across the wake-up, so stop pending reaches the service manager
    // before the service thread can report stopped.
    std::lock_guard guard(control.statusLock);
    control.stopRequested = 1;
    if (control.wakeEvent) control.wakeEvent->Set();
    ReportStateLocked(control, platform::kServiceStopPending);
  }
  LogEvent("%t service stop pending");
}

int AgentMainLoop(ServiceControl& control) {
  platform::Event* request = ApiPortOpen();
  if (!request) return 1;
  AgentInit();
  const AgentWork& work = TheAgentPlatform().work;
  for (;;) {
    switch (platform::WaitForEither(*control.wakeEvent, *request, kMainLoopTimeoutMs)) {
      case 0:
        return 0;
      case 1:
        work.serveRequest();
        break;
      case platform::kWaitTimeout:
        work.tick();
        break;
      default:
        break;
    }
  }
}

AgentPlatform SystemAgentPlatform() {
  return {&platform::SystemServiceHost(), &platform::SystemClock(), &platform::SystemFileStreams(),
          &platform::SystemRegistry(), DefaultAgentWork()};
}
