#include "fake_service_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Ends by itself once the first control came, and counts the controls still with it after the
// host let it go.
struct EndingService final : platform::ServiceDelegate {
  EndingService(platform::FakeServiceHost& host, std::atomic<int>& late,
                std::atomic<bool>& released)
      : host(host), late(late), released(released) {}

  void Run() override {
    host.RegisterControlHandler("QuorvelAgent");
    while (controls == 0) std::this_thread::yield();
  }
  void Control(platform::ServiceCommand) override {
    // The service goes as soon as the host returns: a control that comes or is still here
    // then is late.
    if (released) ++late;
    ++controls;
    std::this_thread::yield();
    if (released) ++late;
  }

  platform::FakeServiceHost& host;
  std::atomic<int>& late;
  std::atomic<bool>& released;
  std::atomic<int> controls{0};
};

TEST(ServiceHostFake, ControlsFromAnotherThreadNeverReachAnEndedService) {
  platform::FakeServiceHost host;
  std::atomic<int> late{0};
  for (int run = 0; run < 100; ++run) {
    std::atomic<bool> released{false};
    auto service = std::make_unique<EndingService>(host, late, released);
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread controls([&] {
      while (!done)
        if (!host.Deliver(platform::ServiceCommand::kInterrogate)) ++refused;
    });
    EXPECT_TRUE(host.RunDispatcher("QuorvelAgent", *service));
    released = true;
    service.reset();
    // Controls keep coming after the service went; they are refused.
    int refusedBefore = refused;
    for (int wait = 0; wait < 1000000 && refused == refusedBefore; ++wait)
      std::this_thread::yield();
    done = true;
    controls.join();
    ASSERT_GT(refused, refusedBefore) << "run " << run;
  }
  EXPECT_EQ(late, 0);
}

}  // namespace
