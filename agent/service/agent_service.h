#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/port/api_port.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/file_server.h"
#include "platform/file_streams.h"
#include "platform/profile_files.h"
#include "platform/registry.h"
#include "platform/service_host.h"

inline constexpr const char* kServiceName = "QuorvelAgent";
inline constexpr uint32_t kServiceType = 272;     // own process, interactive
inline constexpr uint32_t kControlsAccepted = 5;  // stop and shutdown
// The main loop ticks every 2 s, whatever else it does between ticks.
inline constexpr uint32_t kTickIntervalMs = 2000;
// A request port that cannot open is tried again this often.
inline constexpr uint32_t kPortRetryMs = 60000;

// What the main loop does; tests put their own work here.
struct AgentWork {
  // As ApiPortWait: 0 when woken for a stop, 1 when clients wait, kWaitTimeout.
  int (*wait)(platform::Event& wake, uint32_t timeoutMs);
  void (*serveRequest)();
  void (*tick)();
};

AgentWork DefaultAgentWork();

struct AgentPlatform {
  platform::ServiceHost* serviceHost;
  platform::Clock* clock;
  platform::FileStreams* fileStreams;
  platform::Registry* registry;
  platform::ProfileFiles* profileFiles;
  platform::FileServer* fileServer;
  AgentWork work;
  RequestPortOpener openRequestPort;
};

AgentPlatform SystemAgentPlatform();

struct ServiceControl {
  platform::StatusHandle statusHandle = 0;
  platform::ServiceStatus status;
  std::unique_ptr<platform::Event> wakeEvent;
  std::atomic<uint32_t> stopRequested{0};
  // Both threads report. The lock guards the record but is never held while a
  // report is sent: the service manager may hold its own lock around the
  // handler. Reports in flight are counted so that stopped goes out last.
  std::mutex statusLock;
  std::condition_variable reportsDone;
  int reportsInFlight = 0;
  bool stoppedReported = false;
  // Set when the service routine has written its last entry.
  std::unique_ptr<platform::Event> serviceDone;
  // The service ended for a failure rather than a stop.
  std::atomic<bool> failed{false};
};

// The process: exit code 1 when the program cannot start or the service ended for a
// failure, 0 otherwise.
int AgentMain(const AgentPlatform& agentPlatform);

void RunServiceDispatcher(const AgentPlatform& agentPlatform);
void AgentServiceMain();
void ServiceControlHandler(uint32_t control);
void ReportServiceState(uint32_t state);
void RequestServiceStop();
// Runs until woken for a stop. Ticks by deadline, so requests never hold back a sample; a
// request port that cannot open is logged and tried again.
void AgentMainLoop(ServiceControl& control);

ServiceControl& TheServiceControl();
