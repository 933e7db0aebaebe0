#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

// The service manager calls plain functions without context: one service
// per process, so the routines it reaches are kept here.
std::atomic<ServiceMain> storedServiceMain{nullptr};
std::atomic<ControlHandler> storedHandler{nullptr};

void WINAPI ServiceMainTrampoline(DWORD, LPSTR*) { storedServiceMain.load()(); }

void WINAPI HandlerTrampoline(DWORD control) {
  if (ControlHandler handler = storedHandler.load()) handler(control);
}

class Win32ServiceHost final : public ServiceHost {
 public:
  bool RunDispatcher(const char* serviceName, ServiceMain serviceMain) override {
    storedServiceMain = serviceMain;
    std::string name = serviceName;
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMainTrampoline}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != FALSE;
  }

  StatusHandle RegisterControlHandler(const char* serviceName, ControlHandler handler) override {
    storedHandler = handler;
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

ServiceHost& SystemServiceHost() {
  static Win32ServiceHost host;
  return host;
}

}  // namespace platform
