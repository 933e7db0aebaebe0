// service_controls NAME: sends interrogate controls to the service, one after another, until it
// has stopped (or for at most a minute), and prints "delivered N refused M" (a control is
// refused while the service cannot take one, as while it stops). Exits 1 when the service
// cannot be opened or never stopped.

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: service_controls NAME\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1], SERVICE_INTERROGATE) : nullptr;
  if (!service) {
    std::fprintf(stderr, "cannot open service %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  unsigned delivered = 0, refused = 0;
  bool stopped = false;
  for (DWORD start = GetTickCount(); !stopped && GetTickCount() - start < 60000;) {
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_INTERROGATE, &status))
      ++delivered;
    else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
      stopped = true;
    else
      ++refused;
  }
  std::printf("delivered %u refused %u\n", delivered, refused);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return stopped ? 0 : 1;
}
