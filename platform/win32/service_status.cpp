/*
 * Converts the service's own status into the service manager's SERVICE_STATUS, and the manager's
 * control codes into the service's commands, for the Win32 host's status reporter and control
 * handler.
 */
#include "service_status.h"

namespace platform {
namespace {

DWORD NativeState(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return SERVICE_START_PENDING;
    case ServiceState::kRunning:
      return SERVICE_RUNNING;
    case ServiceState::kStopPending:
      return SERVICE_STOP_PENDING;
    case ServiceState::kStopped:
      break;
  }
  // kStopped, and any value outside the enumeration, falls through to SERVICE_STOPPED.
  return SERVICE_STOPPED;
}

}  // namespace

SERVICE_STATUS NativeStatus(const ServiceStatus& status) {
  // Zero-initialized, so the exit codes, checkpoint and wait hint all report zero.
  SERVICE_STATUS native{};
  native.dwServiceType =
      SERVICE_WIN32_OWN_PROCESS | (status.interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
  native.dwCurrentState = NativeState(status.state);
  native.dwControlsAccepted = (status.accepted.stop ? SERVICE_ACCEPT_STOP : 0) |
                              (status.accepted.shutdown ? SERVICE_ACCEPT_SHUTDOWN : 0);
  return native;
}

ServiceCommand CommandOf(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return ServiceCommand::kStop;
    case SERVICE_CONTROL_SHUTDOWN:
      return ServiceCommand::kShutdown;
    case SERVICE_CONTROL_INTERROGATE:
      return ServiceCommand::kInterrogate;
    default:
      return ServiceCommand::kOther;
  }
}

}  // namespace platform
