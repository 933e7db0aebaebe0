// What the Windows service manager receives for the service's words.
#include "service_status.h"

#include <gtest/gtest.h>

namespace {

using platform::ServiceState;

TEST(ServiceStatusWin32, TheAgentsStatusIsAnInteractiveOwnProcessTakingStopAndShutdown) {
  SERVICE_STATUS native =
      platform::NativeStatus({ServiceState::kRunning, true, {.stop = true, .shutdown = true}});
  EXPECT_EQ(native.dwServiceType, 272u);
  EXPECT_EQ(native.dwControlsAccepted, 5u);
  EXPECT_EQ(native.dwWin32ExitCode, 0u);
  EXPECT_EQ(native.dwServiceSpecificExitCode, 0u);
  EXPECT_EQ(native.dwCheckPoint, 0u);
  EXPECT_EQ(native.dwWaitHint, 0u);
}

TEST(ServiceStatusWin32, StatesAndAcceptedCommandsTranslate) {
  struct Case {
    platform::ServiceStatus status;
    DWORD type, state, accepted;
  } cases[] = {
      {{ServiceState::kStartPending, false, {}}, 0x10, 2, 0},
      {{ServiceState::kRunning, false, {.stop = true}}, 0x10, 4, 1},
      {{ServiceState::kStopPending, false, {.shutdown = true}}, 0x10, 3, 4},
      {{ServiceState::kStopped, true, {}}, 0x110, 1, 0},
  };
  for (const Case& c : cases) {
    SERVICE_STATUS native = platform::NativeStatus(c.status);
    EXPECT_EQ(native.dwServiceType, c.type);
    EXPECT_EQ(native.dwCurrentState, c.state);
    EXPECT_EQ(native.dwControlsAccepted, c.accepted);
  }
}

TEST(ServiceStatusWin32, ControlCodesBecomeCommands) {
  EXPECT_EQ(platform::CommandOf(1), platform::ServiceCommand::kStop);
  EXPECT_EQ(platform::CommandOf(5), platform::ServiceCommand::kShutdown);
  EXPECT_EQ(platform::CommandOf(4), platform::ServiceCommand::kInterrogate);
  EXPECT_EQ(platform::CommandOf(2), platform::ServiceCommand::kOther);  // pause: not taken
  EXPECT_EQ(platform::CommandOf(200), platform::ServiceCommand::kOther);
}

}  // namespace
