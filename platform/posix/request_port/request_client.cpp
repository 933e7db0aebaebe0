// A client of the agent's request socket.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "events/fd_event.h"
#include "platform/request_port.h"
#include "request_port/request_socket_path.h"
#include "request_port/request_wire.h"

namespace platform {
namespace {

// Whatever capacity was asked for, no reply holds more text.
constexpr uint32_t kLongestReply = 499;

class SocketRequestClient final : public RequestPortClient {
 public:
  explicit SocketRequestClient(std::string path) : path_(std::move(path)) {}
  ~SocketRequestClient() override {
    if (ready_ >= 0) close(ready_);
  }

  // Connects now, so that a missing agent shows before the first request.
  bool Connect(std::string& error) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!RequestSocketAddress(path_, address, length)) {
      error = path_ + ": not an absolute path that fits a socket address";
      return false;
    }
    ready_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ready_ < 0 || connect(ready_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      error = path_ + ": " + std::strerror(errno);
      if (ready_ >= 0) close(ready_);
      ready_ = -1;
      return false;
    }
    return true;
  }

  bool Ask(const PortRequest& request, uint32_t timeoutMs, std::string& reply,
           std::string& error) override {
    if (ready_ < 0 && !Connect(error)) return false;
    int fd = ready_;
    ready_ = -1;
    bool answered = Exchange(fd, request, DeadlineAfter(timeoutMs), reply, error);
    close(fd);
    if (!answered && error.empty())
      error = "the agent did not answer within " + std::to_string(timeoutMs) + " ms";
    return answered;
  }

  void BeginDrain() override {}
  // The socket tells nothing by itself: the reader asks again after the time-out.
  void WaitForText(uint32_t timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }

 private:
  static bool Transfer(int fd, bool sending, char* data, size_t size, WaitDeadline deadline,
                       std::string& error) {
    size_t done = 0;
    while (done < size) {
      ssize_t moved = sending ? send(fd, data + done, size - done, MSG_NOSIGNAL)
                              : recv(fd, data + done, size - done, 0);
      if (moved > 0) {
        done += static_cast<size_t>(moved);
        continue;
      }
      if (moved == 0) {
        error = "the agent closed the connection before its reply was whole";
        return false;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error = std::string("the request socket failed: ") + std::strerror(errno);
        return false;
      }
      pollfd ready{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
      if (poll(&ready, 1, PollTimeout(deadline)) == 0) return false;
    }
    return true;
  }

  static bool Exchange(int fd, const PortRequest& request, WaitDeadline deadline,
                       std::string& reply, std::string& error) {
    std::string bytes = EncodeRequest(request);
    if (!Transfer(fd, true, bytes.data(), bytes.size(), deadline, error)) return false;
    uint8_t header[kReplyHeaderSize];
    if (!Transfer(fd, false, reinterpret_cast<char*>(header), sizeof header, deadline, error))
      return false;
    ReplyHeader head = DecodeReplyHeader(header);
    if (head.status == kReplyRefused) {
      error = "the agent refuses this account (allowed: root, the agent's account, group " +
              std::string(kRequestSocketGroup) + ")";
      return false;
    }
    uint32_t longest = request.capacity ? std::min(request.capacity - 1, kLongestReply) : 0;
    if (head.status != kReplyText || head.length > longest) {
      error = "the agent did not serve the request";
      return false;
    }
    reply.assign(head.length, '\0');
    return Transfer(fd, false, reply.data(), reply.size(), deadline, error);
  }

  std::string path_;
  int ready_ = -1;
};

}  // namespace

std::unique_ptr<RequestPortClient> ConnectRequestPort(std::string& error) {
  auto client = std::make_unique<SocketRequestClient>(RequestSocketPath());
  if (!client->Connect(error)) return nullptr;
  return client;
}

}  // namespace platform
