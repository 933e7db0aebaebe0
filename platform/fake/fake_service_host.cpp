/*
 * Plays the service manager for a test. RunDispatcher keeps the service and runs its routine on a
 * new thread until it returns. RegisterControlHandler attaches that service to the control gate so
 * Deliver can pass commands, and each reported status is kept and wakes any waiter. One mutex
 * guards the names, the service pointer and the statuses.
 */
#include "fake_service_host.h"

#include <algorithm>
#include <thread>

namespace platform {

class FakeServiceHost::Reporter final : public StatusReporter {
 public:
  explicit Reporter(FakeServiceHost& host) : host_(host) {}
  bool Report(const ServiceStatus& status) override { return host_.Record(status); }

 private:
  FakeServiceHost& host_;
};

bool FakeServiceHost::RunDispatcher(const char* serviceName, ServiceDelegate& service) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the startedByServiceManager check, so the name is kept even when dispatch
    // fails.
    dispatchedName_ = serviceName;
    service_ = &service;
  }
  if (!startedByServiceManager) return false;
  // join blocks the caller until Run returns; the gate is detached only then, which is how Deliver
  // learns the routine has ended.
  std::thread([this, &service] {
    service.Run();
    gate_.Detach();
  }).join();
  return true;
}

std::unique_ptr<StatusReporter> FakeServiceHost::RegisterControlHandler(const char* serviceName) {
  std::lock_guard lock(mutex_);
  registeredName_ = serviceName;
  // On failure the name is still recorded and nothing is attached to the gate.
  if (registrationFails) return nullptr;
  // Only a service set by RunDispatcher is attached; without one the reporter still works but
  // commands have no target.
  if (service_) gate_.Attach(*service_);
  return std::make_unique<Reporter>(*this);
}

bool FakeServiceHost::Record(const ServiceStatus& status) {
  {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once; the status
  // is kept even when setStatusFails makes the report fail.
  reported_.notify_all();
  return !setStatusFails;
}

bool FakeServiceHost::Deliver(ServiceCommand command) { return gate_.Deliver(command); }

bool FakeServiceHost::WaitForState(ServiceState state, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate scans every kept status, so a state reported before the wait began ends it at
  // once.
  return reported_.wait_for(lock, timeout, [&] {
    return std::any_of(statuses_.begin(), statuses_.end(),
                       [&](const ServiceStatus& status) { return status.state == state; });
  });
}

std::vector<ServiceStatus> FakeServiceHost::Statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<ServiceState> FakeServiceHost::States() const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceState> states;
  for (const ServiceStatus& status : statuses_) states.push_back(status.state);
  return states;
}

std::string FakeServiceHost::DispatchedName() const {
  std::lock_guard lock(mutex_);
  return dispatchedName_;
}

std::string FakeServiceHost::RegisteredName() const {
  std::lock_guard lock(mutex_);
  return registeredName_;
}

}  // namespace platform
