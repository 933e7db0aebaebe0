#include "control_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records controls; a stop may be held inside Control until released.
class HeldService final : public platform::ServiceDelegate {
 public:
  void Run() override {}
  void Control(platform::ServiceCommand command) override {
    std::unique_lock lock(mutex_);
    controls_.push_back(command);
    if (command != platform::ServiceCommand::kStop) return;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
  }

  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  void WaitInside() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inside_; });
  }
  std::vector<platform::ServiceCommand> Controls() {
    std::lock_guard lock(mutex_);
    return controls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::ServiceCommand> controls_;
  bool hold_ = false;
  bool inside_ = false;
};

TEST(ServiceHostGate, DeliversOnlyBetweenAttachAndDetach) {
  platform::ControlGate gate;
  HeldService service;
  EXPECT_FALSE(gate.Deliver(platform::ServiceCommand::kInterrogate));
  gate.Attach(service);
  EXPECT_TRUE(gate.Deliver(platform::ServiceCommand::kInterrogate));
  EXPECT_TRUE(gate.Deliver(platform::ServiceCommand::kStop));
  gate.Detach();
  EXPECT_FALSE(gate.Deliver(platform::ServiceCommand::kInterrogate));
  gate.Detach();  // twice: the host's routine thread and its dispatcher may both close it
  EXPECT_EQ(service.Controls(),
            (std::vector<platform::ServiceCommand>{platform::ServiceCommand::kInterrogate,
                                                   platform::ServiceCommand::kStop}));
}

TEST(ServiceHostGate, DetachWaitsForTheControlUnderWay) {
  platform::ControlGate gate;
  HeldService service;
  gate.Attach(service);
  service.Hold(true);
  std::thread control([&] { gate.Deliver(platform::ServiceCommand::kStop); });
  service.WaitInside();
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    gate.Detach();
    detached = true;
  });
  // Closed at once for new controls, while the one under way still runs.
  while (gate.Deliver(platform::ServiceCommand::kInterrogate)) std::this_thread::yield();
  EXPECT_FALSE(detached);
  service.Hold(false);
  detach.join();
  control.join();
  EXPECT_TRUE(detached);
  EXPECT_EQ(service.Controls().front(), platform::ServiceCommand::kStop);
}

}  // namespace
