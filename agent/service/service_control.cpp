#include "service_control.h"

bool ServiceControl::OpenWake() {
  std::lock_guard guard(lock_);
  wake_ = platform::CreateLocalEvent(false, false);
  stopRequested_ = false;
  return wake_ != nullptr;
}

void ServiceControl::CloseWake() {
  std::lock_guard guard(lock_);
  wake_.reset();
}

void ServiceControl::Begin(std::unique_ptr<platform::StatusReporter> reporter, bool interactive,
                           platform::AcceptedCommands accepted) {
  std::lock_guard guard(lock_);
  reporter_ = std::move(reporter);
  interactive_ = interactive;
  accepted_ = accepted;
  state_.reset();
  stoppedReported_ = false;
}

void ServiceControl::Report(platform::ServiceState state) {
  std::unique_lock lock(lock_);
  ReportLocked(lock, state);
}

void ServiceControl::ReportAgain() {
  std::unique_lock lock(lock_);
  ReportLocked(lock, std::nullopt);
}

void ServiceControl::RequestStop() {
  std::unique_lock lock(lock_);
  if (wake_) {
    stopRequested_ = true;
    wake_->Set();
  }
  ReportLocked(lock, platform::ServiceState::kStopPending);
}

bool ServiceControl::StopRequested() {
  std::lock_guard guard(lock_);
  return stopRequested_;
}

void ServiceControl::Nudge() {
  std::lock_guard guard(lock_);
  if (wake_) wake_->Set();
}

void ServiceControl::ReportLocked(std::unique_lock<std::mutex>& lock,
                                  std::optional<platform::ServiceState> state) {
  if (stoppedReported_) return;
  if (state == platform::ServiceState::kStopped) {
    stoppedReported_ = true;
    reportsDone_.wait(lock, [&] { return reportsInFlight_ == 0; });
  }
  if (state) state_ = state;
  if (!state_ || !reporter_) return;
  platform::ServiceStatus status{*state_, interactive_, accepted_};
  std::shared_ptr<platform::StatusReporter> reporter = reporter_;
  ++reportsInFlight_;
  lock.unlock();
  reporter->Report(status);
  lock.lock();
  --reportsInFlight_;
  reportsDone_.notify_all();
}
