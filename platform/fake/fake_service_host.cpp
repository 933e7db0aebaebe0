#include "fake_service_host.h"

#include <algorithm>
#include <thread>

namespace platform {

bool FakeServiceHost::RunDispatcher(const char* serviceName, ServiceDelegate& service) {
  {
    std::lock_guard lock(mutex_);
    dispatchedName_ = serviceName;
    service_ = &service;
  }
  if (!startedByServiceManager) return false;
  std::thread([this, &service] {
    service.Run();
    gate_.Detach();
  }).join();
  return true;
}

StatusHandle FakeServiceHost::RegisterControlHandler(const char* serviceName) {
  std::lock_guard lock(mutex_);
  registeredName_ = serviceName;
  if (registrationFails) return 0;
  if (service_) gate_.Attach(*service_);
  return kHandle;
}

bool FakeServiceHost::SetStatus(StatusHandle handle, const ServiceStatus& status) {
  {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  reported_.notify_all();
  return handle == kHandle && !setStatusFails;
}

bool FakeServiceHost::Deliver(uint32_t control) { return gate_.Deliver(control); }

bool FakeServiceHost::WaitForState(uint32_t state, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return reported_.wait_for(lock, timeout, [&] {
    return std::any_of(statuses_.begin(), statuses_.end(),
                       [&](const ServiceStatus& status) { return status.currentState == state; });
  });
}

std::vector<ServiceStatus> FakeServiceHost::Statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<uint32_t> FakeServiceHost::States() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> states;
  for (const ServiceStatus& status : statuses_) states.push_back(status.currentState);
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
