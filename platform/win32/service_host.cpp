#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "control_gate.h"

namespace platform {
namespace {

// The service manager calls plain functions without context: one service
// per process, so the service they reach is kept here.
std::atomic<ServiceDelegate*> storedService{nullptr};
// The handler may run on a thread of the service manager's while the service ends: it reaches
// the service through the gate, which the service may outlive. A control that finds it closed
// is left to the service manager, which holds the stopped state the service reported last.
ControlGate controlGate;

void WINAPI ServiceMainTrampoline(DWORD, LPSTR*) {
  storedService.load()->Run();
  controlGate.Detach();
}

void WINAPI HandlerTrampoline(DWORD control) { controlGate.Deliver(control); }

class Win32ServiceHost final : public ServiceHost {
 public:
  bool RunDispatcher(const char* serviceName, ServiceDelegate& service) override {
    storedService = &service;
    controlGate.Attach(service);
    std::string name = serviceName;
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMainTrampoline}, {nullptr, nullptr}};
    bool ran = StartServiceCtrlDispatcherA(table) != FALSE;
    // The dispatcher ends once the service reported stopped, maybe before its routine returns.
    controlGate.Detach();
    storedService = nullptr;
    return ran;
  }

  StatusHandle RegisterControlHandler(const char* serviceName) override {
    return reinterpret_cast<StatusHandle>(
        RegisterServiceCtrlHandlerA(serviceName, HandlerTrampoline));
  }

  bool SetStatus(StatusHandle handle, const ServiceStatus& status) override {
    SERVICE_STATUS native{};
    native.dwServiceType = status.serviceType;
    native.dwCurrentState = status.currentState;
    native.dwControlsAccepted = status.controlsAccepted;
    native.dwWin32ExitCode = status.win32ExitCode;
    native.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    native.dwCheckPoint = status.checkPoint;
    native.dwWaitHint = status.waitHint;
    return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native) != FALSE;
  }

  // The service manager watches no running service.
  uint32_t KeepAlive() override { return kNoKeepAlive; }
};

}  // namespace

std::unique_ptr<ServiceHost> CreateSystemServiceHost() {
  return std::make_unique<Win32ServiceHost>();
}

}  // namespace platform
