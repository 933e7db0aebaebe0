/*
 * Maps control signals to service commands through one table, so the set to block and the lookup
 * agree: SIGTERM and SIGINT stop, SIGPWR shuts down, SIGHUP interrogates.
 */
#include "service_host/control_signals.h"

namespace platform::posix {
namespace {

struct SignalControl {
  int signalNumber;
  ServiceCommand command;
};

constexpr SignalControl kSignalControls[] = {
    {SIGTERM, ServiceCommand::kStop},
    {SIGINT, ServiceCommand::kStop},
    {SIGPWR, ServiceCommand::kShutdown},
    {SIGHUP, ServiceCommand::kInterrogate},
};

}  // namespace

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalControl& entry : kSignalControls) sigaddset(&set, entry.signalNumber);
  return set;
}

std::optional<ServiceCommand> CommandForSignal(int signalNumber) {
  for (const SignalControl& entry : kSignalControls)
    if (entry.signalNumber == signalNumber) return entry.command;
  return std::nullopt;
}

}  // namespace platform::posix
