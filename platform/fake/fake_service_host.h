#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "control_gate.h"
#include "platform/service_host.h"

namespace platform {

// A service manager run by the test: the service routine runs on a thread of
// its own, controls come from the test's thread, and every reported status is
// kept. Thread-safe.
class FakeServiceHost final : public ServiceHost {
 public:
  // false: RunDispatcher fails at once, as outside the service manager.
  std::atomic<bool> startedByServiceManager{true};
  std::atomic<bool> registrationFails{false};
  std::atomic<bool> setStatusFails{false};

  bool RunDispatcher(const char* serviceName, ServiceDelegate& service) override;
  // Its reporter records every report, and fails it when told to.
  std::unique_ptr<StatusReporter> RegisterControlHandler(const char* serviceName) override;
  std::optional<std::chrono::milliseconds> KeepAlive() override { return std::nullopt; }

  // Gives the registered service the command on the calling thread, as the service manager
  // would; false when none is registered or its routine has ended.
  bool Deliver(ServiceCommand command);
  // True as soon as `state` has been reported; false when it was not within `timeout`.
  bool WaitForState(ServiceState state, std::chrono::milliseconds timeout);

  std::vector<ServiceStatus> Statuses() const;
  std::vector<ServiceState> States() const;
  std::string DispatchedName() const;
  std::string RegisteredName() const;

 private:
  class Reporter;
  bool Record(const ServiceStatus& status);

  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::vector<ServiceStatus> statuses_;
  ServiceDelegate* service_ = nullptr;
  ControlGate gate_;
  std::string dispatchedName_;
  std::string registeredName_;
};

}  // namespace platform
