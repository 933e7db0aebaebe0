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
  static constexpr StatusHandle kHandle = 1;

  // false: RunDispatcher fails at once, as outside the service manager.
  std::atomic<bool> startedByServiceManager{true};
  std::atomic<bool> registrationFails{false};
  std::atomic<bool> setStatusFails{false};

  bool RunDispatcher(const char* serviceName, ServiceDelegate& service) override;
  StatusHandle RegisterControlHandler(const char* serviceName) override;
  // Records every call; false for a handle other than kHandle or when told to fail.
  bool SetStatus(StatusHandle handle, const ServiceStatus& status) override;
  uint32_t KeepAlive() override { return kNoKeepAlive; }

  // Gives the registered service the control on the calling thread, as the service manager
  // would; false when none is registered or its routine has ended.
  bool Deliver(uint32_t control);
  // True as soon as `state` has been reported; false when it was not within `timeout`.
  bool WaitForState(uint32_t state, std::chrono::milliseconds timeout);

  std::vector<ServiceStatus> Statuses() const;
  std::vector<uint32_t> States() const;
  std::string DispatchedName() const;
  std::string RegisteredName() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::vector<ServiceStatus> statuses_;
  ServiceDelegate* service_ = nullptr;
  ControlGate gate_;
  std::string dispatchedName_;
  std::string registeredName_;
};

}  // namespace platform
