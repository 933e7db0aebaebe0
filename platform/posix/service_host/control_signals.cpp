#include "service_host/control_signals.h"

#include "platform/service_host.h"

namespace platform::posix {
namespace {

struct SignalControl {
  int signalNumber;
  uint32_t control;
};

constexpr SignalControl kSignalControls[] = {
    {SIGTERM, kControlStop},
    {SIGINT, kControlStop},
    {SIGPWR, kControlShutdown},
    {SIGHUP, kControlInterrogate},
};

}  // namespace

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalControl& entry : kSignalControls) sigaddset(&set, entry.signalNumber);
  return set;
}

uint32_t ControlForSignal(int signalNumber) {
  for (const SignalControl& entry : kSignalControls)
    if (entry.signalNumber == signalNumber) return entry.control;
  return 0;
}

}  // namespace platform::posix
