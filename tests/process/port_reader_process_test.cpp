// QuorvelPortReader against a port that is missing, busy, then free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/request_port.h"
#include "support/child_process.h"
#include "support/full_listen_queue.h"
#include "support/request_socket.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kReadLog = 225;

TEST(PortReaderProcess, WithNoAgentSaysSoAndExits) {
  ScopedRequestSocket place;
  TempDirectory outputs;
  ChildProcess reader({QUORVEL_PORT_READER_PATH, "--once"}, Input::kSocket, outputs.Path("out"));
  EXPECT_EQ(reader.Wait(), 1);
  EXPECT_NE(reader.Output().find("not open (is the agent running?)"), std::string::npos)
      << reader.Output();
}

TEST(PortReaderProcess, SaysBusyAndFollowsOnOnceThePortHasRoom) {
  ScopedRequestSocket place;
  TempDirectory outputs;
  auto busy = std::make_unique<FullListenQueue>(place.path());
  ASSERT_TRUE(busy->full());
  ChildProcess follower({QUORVEL_PORT_READER_PATH}, Input::kSocket, outputs.Path("log"));
  EXPECT_TRUE(follower.WaitForOutput("request port is busy; asking again")) << follower.Output();
  EXPECT_TRUE(follower.Running()) << follower.Output();

  // The agent's port takes the path, with one entry waiting.
  busy.reset();
  auto opened = platform::OpenRequestPort();
  ASSERT_TRUE(opened) << opened.error().reason;
  std::unique_ptr<platform::RequestPort> port = *std::move(opened);
  std::atomic<bool> done{false};
  std::thread agent([&] {
    auto wake = platform::CreateLocalEvent(false, false);
    bool handedOut = false;
    while (!done) {
      if (port->Wait(*wake, std::chrono::milliseconds(100)) != platform::Waited::kSecond) continue;
      port->Serve([&](const platform::PortRequest& request) -> std::optional<std::string> {
        if (request.command != kReadLog) return std::nullopt;
        std::string text = handedOut ? "" : "\nafter the busy moment";
        handedOut = true;
        return text;
      });
    }
  });
  EXPECT_TRUE(follower.WaitForOutput("after the busy moment")) << follower.Output();
  EXPECT_TRUE(follower.Running()) << follower.Output();
  done = true;
  agent.join();
}

}  // namespace
