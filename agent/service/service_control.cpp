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

void ServiceControl::Begin(platform::StatusHandle handle, uint32_t serviceType,
                           uint32_t controlsAccepted) {
  std::lock_guard guard(lock_);
  handle_ = handle;
  status_ = {};
  status_.serviceType = serviceType;
  status_.controlsAccepted = controlsAccepted;
  stoppedReported_ = false;
}

void ServiceControl::Report(uint32_t state) {
  std::unique_lock lock(lock_);
  ReportLocked(lock, state);
}

void ServiceControl::RequestStop() {
  std::unique_lock lock(lock_);
  if (wake_) {
    stopRequested_ = true;
    wake_->Set();
  }
  ReportLocked(lock, platform::kServiceStopPending);
}

bool ServiceControl::StopRequested() {
  std::lock_guard guard(lock_);
  return stopRequested_;
}

void ServiceControl::Nudge() {
  std::lock_guard guard(lock_);
  if (wake_) wake_->Set();
}

void ServiceControl::ReportLocked(std::unique_lock<std::mutex>& lock, uint32_t state) {
  if (stoppedReported_) return;
  if (state == platform::kServiceStopped) {
    stoppedReported_ = true;
    reportsDone_.wait(lock, [&] { return reportsInFlight_ == 0; });
  }
  if (state) status_.currentState = state;
  platform::ServiceStatus status = status_;
  platform::StatusHandle handle = handle_;
  ++reportsInFlight_;
  lock.unlock();
  host_.SetStatus(handle, status);
  lock.lock();
  --reportsInFlight_;
  reportsDone_.notify_all();
}
