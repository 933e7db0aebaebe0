#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// SERVICE_STATUS as the service manager receives it.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

inline constexpr uint32_t kNoKeepAlive = 0xFFFFFFFF;

using StatusHandle = uintptr_t;

// The service a host runs: its routine and its handler of controls.
class ServiceDelegate {
 public:
  virtual ~ServiceDelegate() = default;
  // The service routine, on a thread of its own.
  virtual void Run() = 0;
  // One control of the service manager, once Run has registered for them and
  // until Run returns; on a thread of the host's, possibly while Run ends.
  virtual void Control(uint32_t control) = 0;
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Runs the service's routine on a thread of its own and delivers controls to
  // it, once registered, until the service has stopped. No control reaches the
  // service after its routine has returned, nor after this has: one under way is
  // waited for, so the service may be destroyed as soon as this returns.
  // Returns false at once when the process was not started as a service.
  virtual bool RunDispatcher(const char* serviceName, ServiceDelegate& service) = 0;
  // From the service's routine: controls go to the service from now on. 0 when
  // registration failed.
  virtual StatusHandle RegisterControlHandler(const char* serviceName) = 0;
  virtual bool SetStatus(StatusHandle handle, const ServiceStatus& status) = 0;
  // Tells a service manager that watches the service that it still works. Returns the longest
  // time in milliseconds before the next call should come (kNoKeepAlive: none is needed).
  virtual uint32_t KeepAlive() = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<ServiceHost> CreateSystemServiceHost();

}  // namespace platform
