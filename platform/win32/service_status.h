#pragma once

#include <windows.h>

#include "platform/service_host.h"

namespace platform {

// The status as the service manager takes it: a service in a process of its own.
SERVICE_STATUS NativeStatus(const ServiceStatus& status);

// The service manager's control code in the service's words.
ServiceCommand CommandOf(DWORD control);

}  // namespace platform
