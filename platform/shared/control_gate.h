#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/service_host.h"

namespace platform {

// Where a host's controls pass to its service: open from Attach until Detach, and
// closed for good once Detach has returned, so that the service may be destroyed.
// A control that finds it closed is not delivered. Thread-safe.
class ControlGate {
 public:
  void Attach(ServiceDelegate& service) {
    std::lock_guard lock(mutex_);
    service_ = &service;
  }

  // Hands the command to the service on the calling thread; false when the gate is closed.
  bool Deliver(ServiceCommand command) {
    ServiceDelegate* service;
    {
      std::lock_guard lock(mutex_);
      service = service_;
      if (!service) return false;
      ++inFlight_;
    }
    // Outside the lock: the service reports its status from here and from its routine.
    service->Control(command);
    // Notified under the lock: once Detach sees none under way, the gate may go.
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) delivered_.notify_all();
    return true;
  }

  // Closes the gate and waits for the controls still under way. Never from within Control.
  void Detach() {
    std::unique_lock lock(mutex_);
    service_ = nullptr;
    delivered_.wait(lock, [this] { return inFlight_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  ServiceDelegate* service_ = nullptr;
  int inFlight_ = 0;
};

}  // namespace platform
