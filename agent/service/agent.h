#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/console/console.h"
#include "agent/log/activity_log.h"
#include "agent/metrics/metrics_pages.h"
#include "agent/metrics/metrics_settings.h"
#include "agent/metrics/metrics_textfile.h"
#include "agent/peers/peer_accounting.h"
#include "agent/peers/peer_day_store.h"
#include "agent/port/request_port_server.h"
#include "agent/service/service_control.h"
#include "agent/settings/program_folder.h"
#include "agent/traffic/sample_figures.h"
#include "agent/traffic/traffic_report.h"
#include "agent/traffic/traffic_sampler.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/file_server.h"
#include "platform/file_streams.h"
#include "platform/http_server.h"
#include "platform/profile_files.h"
#include "platform/registry.h"
#include "platform/service_host.h"

inline constexpr const char* kServiceName = "QuorvelAgent";
inline constexpr bool kInteractiveService = true;
inline constexpr platform::AcceptedCommands kAcceptedCommands{.stop = true, .shutdown = true};
// The main loop ticks when a sample is due, and every 2 s at most while only
// probing can find a console reader.
inline constexpr uint32_t kTickIntervalMs = 2000;
// A request port that cannot open is tried again this often.
inline constexpr uint32_t kPortRetryMs = 60000;

class Agent;

// What the main loop does; tests put their own work here.
struct AgentWork {
  // As RequestPortServer::Wait: kFirst when woken for a stop, kSecond when clients wait,
  // kTimedOut.
  std::function<platform::Waited(Agent&, platform::Event& wake, std::chrono::milliseconds timeout)>
      wait;
  std::function<void(Agent&)> serveRequest;
  std::function<void(Agent&)> tick;
};

AgentWork DefaultAgentWork();

using HttpServerFactory = std::function<platform::Result<std::unique_ptr<platform::HttpServer>>(
    const platform::HttpSettings& settings, platform::HttpHandler handler)>;

// What the agent is given to work with.
struct AgentPlatform {
  platform::ServiceHost* serviceHost;
  platform::Clock* clock;
  platform::FileStreams* fileStreams;
  platform::Registry* registry;
  platform::ProfileFiles* profileFiles;
  platform::FileServer* fileServer;
  std::string programDirectory;  // where its files are, ending in a path separator
  ConsoleEndpointFactory createConsole;
  AgentWork work;
  RequestPortOpener openRequestPort;
  HttpServerFactory createHttpServer;        // none: no metrics endpoint
  std::optional<std::string> metricsListen;  // read instead of the metrics_listen setting
  std::string hostName = {};                 // the machine's, for the traffic page
};

// The system's platform objects, made by main() and lent to the agent.
struct SystemPlatform {
  std::unique_ptr<platform::ServiceHost> serviceHost = platform::CreateSystemServiceHost();
  std::unique_ptr<platform::Clock> clock = platform::CreateSystemClock();
  std::unique_ptr<platform::FileStreams> fileStreams = platform::CreateSystemFileStreams();
  std::unique_ptr<platform::Registry> registry = platform::CreateSystemRegistry();
  std::unique_ptr<platform::ProfileFiles> profileFiles = platform::CreateSystemProfileFiles();
  std::unique_ptr<platform::FileServer> fileServer = platform::CreateSystemFileServer();
};

AgentPlatform SystemAgentPlatform(const SystemPlatform& system);

// The running agent: it owns everything the service does. A tick of the main
// loop reaches the sampler, which reads the file server, writes the store and
// the users' and clients' days, and writes the report to the console; every part logs to the one
// log, whose text the request port serves.
class Agent final : public platform::ServiceDelegate {
 public:
  // Reads the settings; the log is open from here on.
  explicit Agent(const AgentPlatform& agentPlatform);
  ~Agent() override;

  // Runs the service until it has stopped; false when it ended for a failure.
  // Returns at once, with true, when the process was not started as a service.
  bool RunService();

  // False while the service routine still runs, as when it was stuck past the
  // wait at its end.
  bool ServiceDone() const { return !running_; }

  // The service routine, on the thread the service host gives it.
  void Run() override;
  void Control(platform::ServiceCommand command) override;

  RequestPortServer& port() { return port_; }
  TrafficSampler& sampler() { return sampler_; }
  // What an HTTP endpoint serves; safe on several threads at once.
  MetricsPages& pages() { return pages_; }
  MetricsTextfile& textfile() { return textfile_; }

 private:
  // Runs until woken for a stop. Ticks by deadline, so requests never hold back a sample;
  // a request port that cannot open is logged and tried again.
  void MainLoop();
  // How long after a tick the next one is due.
  uint32_t NextTickIn() const;
  // False when the endpoint is on but cannot start. A failure is logged once
  // for each reason; the agent samples on without the endpoint.
  bool OpenMetrics();

  const AgentPlatform platform_;
  const ProgramFolder folder_;
  ActivityLog log_;
  RequestPortServer port_;
  Console console_;
  const TrafficStore store_;
  TrafficReport report_;
  const MetricsSettings metricsSettings_;
  const platform::HttpSettings metricsAccess_;
  const PeerDayStore peerStore_;
  PeerAccounting peers_;
  LatestFigures figures_;
  TrafficSampler sampler_;
  MetricsPages pages_;
  MetricsTextfile textfile_;
  std::unique_ptr<platform::HttpServer> metrics_;  // open while the main loop runs
  std::string metricsFailure_;                     // the last reason logged
  ServiceControl control_;
  std::unique_ptr<platform::Event> serviceDone_;  // set when Run has written its last entry
  std::atomic<bool> failed_{false};               // the service ended for a failure
  std::atomic<bool> running_{false};              // Run has begun and not yet ended
};

// The process: exit code 1 when the program cannot start or the service ended for a
// failure, 0 otherwise. The lender is what agentPlatform points into; it is kept for
// the rest of the process with an agent whose service thread is stuck.
int AgentMain(const AgentPlatform& agentPlatform, std::unique_ptr<SystemPlatform> lender = nullptr);
