#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "control_gate.h"
#include "service_status.h"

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

void WINAPI HandlerTrampoline(DWORD control) { controlGate.Deliver(CommandOf(control)); }

// The handle needs no closing: it lasts as long as the service.
class Win32StatusReporter final : public StatusReporter {
 public:
  explicit Win32StatusReporter(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}

  bool Report(const ServiceStatus& status) override {
    SERVICE_STATUS native = NativeStatus(status);
    return SetServiceStatus(handle_, &native) != FALSE;
  }

 private:
  SERVICE_STATUS_HANDLE handle_;
};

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

  std::unique_ptr<StatusReporter> RegisterControlHandler(const char* serviceName) override {
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(serviceName, HandlerTrampoline);
    if (!handle) return nullptr;
    return std::make_unique<Win32StatusReporter>(handle);
  }

  // The service manager watches no running service.
  std::optional<std::chrono::milliseconds> KeepAlive() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<ServiceHost> CreateSystemServiceHost() {
  return std::make_unique<Win32ServiceHost>();
}

}  // namespace platform
