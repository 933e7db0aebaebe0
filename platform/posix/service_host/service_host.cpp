#include "platform/service_host.h"

#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "control_gate.h"
#include "service_host/control_signals.h"
#include "service_host/service_notify.h"
#include "service_host/watchdog.h"

namespace platform {
namespace {

constexpr int kLargeBufferBytes = 128 * 1024;

// States become readiness notifications, when the service manager listens for them.
class NotifyReporter final : public StatusReporter {
 public:
  bool Report(const ServiceStatus& status) override {
    const char* socketAddress = getenv("NOTIFY_SOCKET");
    if (!socketAddress) return true;
    return posix::SendNotification(socketAddress, posix::NotifyMessageFor(status.state));
  }
};

// A host for systemd: control signals become commands.
class PosixServiceHost final : public ServiceHost {
 public:
  // Made before the service's other objects and their threads. A service runs
  // for months in a few MB: its few threads share one heap, and large passing
  // buffers (a listing's text, a database read whole) go back to the system
  // when freed rather than raising the heap for good.
  PosixServiceHost() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
  }

  bool RunDispatcher(const char*, ServiceDelegate& delegate) override {
    // Later code writes to sockets whose peer may have gone.
    signal(SIGPIPE, SIG_IGN);
    // Blocked before the service thread starts so every thread inherits the
    // mask and the signals reach only the signalfd. They stay blocked after
    // return so a late stop cannot cut the program's exit short.
    sigset_t controls = posix::ControlSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &controls, &previous);
    int signals = signalfd(-1, &controls, SFD_CLOEXEC | SFD_NONBLOCK);
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
      std::lock_guard lock(mutex_);
      wakeFd_ = wake;
      registered_ = false;
      pending_.clear();
      serviceEnded_ = false;
      service_ = &delegate;
    }
    gate_.Attach(delegate);
    pthread_t service;
    if (signals < 0 || wake < 0 || pthread_create(&service, nullptr, RunService, this) != 0) {
      gate_.Detach();
      Detach(signals, wake);
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return false;
    }

    while (DeliverPending()) {
      pollfd ready[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      TakeSignals(signals);
      uint64_t wakeCount;
      ssize_t ignored = read(wake, &wakeCount, sizeof wakeCount);
      (void)ignored;
    }
    pthread_join(service, nullptr);
    Detach(signals, wake);
    return true;
  }

  std::unique_ptr<StatusReporter> RegisterControlHandler(const char*) override {
    std::lock_guard lock(mutex_);
    registered_ = true;
    // Controls that came during start go out on the dispatcher's thread.
    WakeLocked();
    return std::make_unique<NotifyReporter>();
  }

  std::optional<std::chrono::milliseconds> KeepAlive() override { return watchdog_.KeepAlive(); }

 private:
  static void* RunService(void* self) {
    auto* host = static_cast<PosixServiceHost*>(self);
    host->service_->Run();
    // A control that comes from here on finds the service stopped.
    host->gate_.Detach();
    std::lock_guard lock(host->mutex_);
    host->serviceEnded_ = true;
    host->WakeLocked();
    return nullptr;
  }

  void WakeLocked() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }

  void TakeSignals(int signals) {
    signalfd_siginfo taken[8];
    ssize_t bytes;
    while ((bytes = read(signals, taken, sizeof taken)) > 0) {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < static_cast<size_t>(bytes) / sizeof taken[0]; ++i)
        if (std::optional<ServiceCommand> command =
                posix::CommandForSignal(static_cast<int>(taken[i].ssi_signo)))
          pending_.push_back(*command);
    }
  }

  // Controls wait until the service has registered for them. False once the
  // service has ended: a stopped service takes no more controls.
  bool DeliverPending() {
    std::vector<ServiceCommand> commands;
    {
      std::lock_guard lock(mutex_);
      if (serviceEnded_) return false;
      if (registered_) commands.swap(pending_);
    }
    for (ServiceCommand command : commands) gate_.Deliver(command);
    return true;
  }

  void Detach(int signals, int wake) {
    {
      std::lock_guard lock(mutex_);
      wakeFd_ = -1;
      registered_ = false;
      pending_.clear();
    }
    if (signals >= 0) close(signals);
    if (wake >= 0) close(wake);
  }

  std::mutex mutex_;
  int wakeFd_ = -1;
  bool registered_ = false;
  std::vector<ServiceCommand> pending_;
  bool serviceEnded_ = false;
  ServiceDelegate* service_ = nullptr;
  ControlGate gate_;
  posix::Watchdog watchdog_;
};

}  // namespace

std::unique_ptr<ServiceHost> CreateSystemServiceHost() {
  return std::make_unique<PosixServiceHost>();
}

}  // namespace platform
