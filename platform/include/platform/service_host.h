#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

// What the service manager asks of a service; kOther for what the agent has no word for,
// answered like an interrogation.
enum class ServiceCommand { kStop, kShutdown, kInterrogate, kOther };

// The commands a service takes besides interrogation, which every service takes.
struct AcceptedCommands {
  bool stop = false;
  bool shutdown = false;
  bool operator==(const AcceptedCommands&) const = default;
};

// What a service tells the service manager about itself.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  bool interactive = false;  // may show windows on the desktop where the system has one
  AcceptedCommands accepted;
};

// The service manager's record of a registered service.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  // Any thread may report; false when the service manager did not take it.
  virtual bool Report(const ServiceStatus& status) = 0;
};

// The service a host runs: its routine and its handler of commands.
class ServiceDelegate {
 public:
  virtual ~ServiceDelegate() = default;
  // The service routine, on a thread of its own.
  virtual void Run() = 0;
  // One command of the service manager, once Run has registered for them and
  // until Run returns; on a thread of the host's, possibly while Run ends.
  virtual void Control(ServiceCommand command) = 0;
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Runs the service's routine on a thread of its own and delivers commands to
  // it, once registered, until the service has stopped. No command reaches the
  // service after its routine has returned, nor after this has: one under way is
  // waited for, so the service may be destroyed as soon as this returns.
  // Returns false at once when the process was not started as a service.
  virtual bool RunDispatcher(const char* serviceName, ServiceDelegate& service) = 0;
  // From the service's routine: commands go to the service from now on. Null when
  // registration failed.
  virtual std::unique_ptr<StatusReporter> RegisterControlHandler(const char* serviceName) = 0;
  // Tells a service manager that watches the service that it still works. Returns the longest
  // time before the next call should come; none when no call is needed.
  virtual std::optional<std::chrono::milliseconds> KeepAlive() = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<ServiceHost> CreateSystemServiceHost();

}  // namespace platform
