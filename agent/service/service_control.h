#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/events.h"
#include "platform/service_host.h"

// The service's record as the service manager sees it, and the event that
// wakes the main loop: for a stop, or for work that cannot wait for its tick. Both threads report.
// The lock guards the record but is never held while a report is sent: the service manager may hold
// its own lock around the handler. Reports in flight are counted so that stopped goes out last.
class ServiceControl {
 public:
  // Makes the wake event; false when it cannot be made.
  bool OpenWake();
  // Until the service ends; a stop requested later wakes nothing.
  void CloseWake();
  // Valid between OpenWake and CloseWake.
  platform::Event& wake() { return *wake_; }

  // A fresh record of the service, reported through the reporter from now on; none when
  // registration failed, and then nothing is reported.
  void Begin(std::unique_ptr<platform::StatusReporter> reporter, bool interactive,
             platform::AcceptedCommands accepted);

  // Sends the record with the state set. Nothing is sent after stopped; stopped
  // waits for the reports already under way.
  void Report(platform::ServiceState state);
  // Sends the record as it stands, once it has a state.
  void ReportAgain();

  // Wakes the main loop and reports stop pending; under one lock, so stop
  // pending reaches the service manager before stopped can.
  void RequestStop();
  // Whether the wake was for a stop; from any thread.
  bool StopRequested();

  // Wakes the main loop without a stop; from any thread.
  void Nudge();

 private:
  void ReportLocked(std::unique_lock<std::mutex>& lock,
                    std::optional<platform::ServiceState> state);

  std::mutex lock_;
  std::condition_variable reportsDone_;
  // Shared with the reports in flight, which a later Begin may outlive.
  std::shared_ptr<platform::StatusReporter> reporter_;
  bool interactive_ = false;
  platform::AcceptedCommands accepted_;
  std::optional<platform::ServiceState> state_;  // none until the first is reported
  int reportsInFlight_ = 0;
  bool stoppedReported_ = false;
  bool stopRequested_ = false;  // since OpenWake
  std::unique_ptr<platform::Event> wake_;
};
