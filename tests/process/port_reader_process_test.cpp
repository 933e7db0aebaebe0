// QuorvelPortReader against a port that is missing, busy, then free.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/events.h"
#include "platform/request_port.h"
#include "support/request_socket.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kReadLog = 225;

// A listener at the port's path that never accepts, its queue full: the port is busy.
class FullQueue {
 public:
  explicit FullQueue(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0)
      return;
    for (int i = 0; i < 8; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        full_ = errno == EAGAIN;
        close(fd);
        break;
      }
      queued_.push_back(fd);
    }
    unlink_ = path;
  }
  ~FullQueue() {
    for (int fd : queued_) close(fd);
    if (listener_ >= 0) close(listener_);
    if (!unlink_.empty()) unlink(unlink_.c_str());
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;
  bool full() const { return full_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  bool full_ = false;
  std::string unlink_;
};

TEST(PortReaderProcess, WithNoAgentSaysSoAndExits) {
  ScopedRequestSocket place;
  TempDirectory outputs;
  ChildProcess reader({QUORVEL_PORT_READER_PATH, "--once"}, outputs.Path("out"));
  EXPECT_EQ(reader.Wait(), 1);
  EXPECT_NE(reader.Output().find("not open (is the agent running?)"), std::string::npos)
      << reader.Output();
}

TEST(PortReaderProcess, SaysBusyAndFollowsOnOnceThePortHasRoom) {
  ScopedRequestSocket place;
  TempDirectory outputs;
  auto busy = std::make_unique<FullQueue>(place.path());
  ASSERT_TRUE(busy->full());
  ChildProcess follower({QUORVEL_PORT_READER_PATH}, outputs.Path("log"));
  EXPECT_TRUE(follower.WaitForOutput("request port is busy; asking again")) << follower.Output();
  EXPECT_TRUE(follower.Running()) << follower.Output();

  // The agent's port takes the path, with one entry waiting.
  busy.reset();
  std::string remark;
  std::unique_ptr<platform::RequestPort> port = platform::OpenRequestPort(remark);
  ASSERT_TRUE(port) << remark;
  std::atomic<bool> done{false};
  std::thread agent([&] {
    auto wake = platform::CreateLocalEvent(false, false);
    bool handedOut = false;
    while (!done) {
      if (port->Wait(*wake, 100) != 1) continue;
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
