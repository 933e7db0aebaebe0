// A client of the agent's request socket.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "io/full_io.h"
#include "io/unique_fd.h"
#include "platform/request_port.h"
#include "request_port/request_socket_path.h"
#include "request_port/request_wire.h"

namespace platform {
namespace {

// Whatever capacity was asked for, no reply holds more text.
constexpr uint32_t kLongestReply = 499;

// Holds at most one connection made ahead of time; each Ask takes it for a single request, so the
// next Ask connects afresh.
class SocketRequestClient final : public RequestPortClient {
 public:
  explicit SocketRequestClient(std::string path) : path_(std::move(path)) {}

  // Connects now, so that a missing agent shows before the first request.
  bool Connect(PortError& error) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!posix::RequestSocketAddress(path_, address, length)) {
      error = {PortFailure::kOther, path_ + ": not an absolute path that fits a socket address"};
      return false;
    }
    // The socket is non-blocking, so connecting to a full listen queue fails at once with EAGAIN
    // instead of waiting; the deadline given to SendAll and ReceiveAll bounds the later waits.
    ready_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ready_.valid() ||
        connect(ready_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      // errno is read here, before reset closes anything.
      error = {ConnectFailure(errno), path_ + ": " + std::strerror(errno)};
      ready_.reset();
      return false;
    }
    return true;
  }

  Result<std::string, PortError> Ask(const PortRequest& request, uint32_t timeoutMs) override {
    PortError error;
    if (!ready_.valid() && !Connect(error)) return error;
    // Moving the connection out leaves ready_ empty, so this connection is closed when Ask
    // returns, whatever the outcome, and is never reused.
    posix::UniqueFd connection = std::move(ready_);
    error = {};
    std::string reply;
    if (Exchange(connection.get(), request,
                 posix::DeadlineAfter(std::chrono::milliseconds(timeoutMs)), reply, error))
      return reply;
    // Transfer leaves the text empty only for a result other than done, closed or failed, which is
    // taken as the deadline passing.
    if (error.text.empty())
      error = {PortFailure::kBusy,
               "the agent did not answer within " + std::to_string(timeoutMs) + " ms"};
    return error;
  }

  void BeginDrain() override {}
  // The socket tells nothing by itself: the reader asks again after the time-out.
  void WaitForText(uint32_t timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }

 private:
  // A full listen queue refuses at once; no socket, or none listening, means no agent.
  static PortFailure ConnectFailure(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return PortFailure::kBusy;
    if (error == ENOENT || error == ECONNREFUSED) return PortFailure::kNotRunning;
    return PortFailure::kOther;
  }

  // A close before the reply is the agent making room for other clients.
  static bool Transfer(posix::Transfer result, PortError& error) {
    if (result == posix::Transfer::kClosed)
      error = {PortFailure::kBusy, "the agent closed the connection before its reply was whole"};
    // ECONNRESET is the agent dropping the connection, so it counts as busy, like a close.
    if (result == posix::Transfer::kFailed)
      error = {errno == ECONNRESET ? PortFailure::kBusy : PortFailure::kOther,
               std::string("the request socket failed: ") + std::strerror(errno)};
    return result == posix::Transfer::kDone;
  }

  static bool Exchange(int fd, const PortRequest& request, posix::Deadline deadline,
                       std::string& reply, PortError& error) {
    std::string bytes = posix::EncodeRequest(request);
    if (!Transfer(posix::SendAll(fd, bytes.data(), bytes.size(), deadline), error)) return false;
    uint8_t header[posix::kReplyHeaderSize];
    if (!Transfer(posix::ReceiveAll(fd, reinterpret_cast<char*>(header), sizeof header, deadline),
                  error))
      return false;
    posix::ReplyHeader head = posix::DecodeReplyHeader(header);
    if (head.status == posix::kReplyRefused) {
      error.text = "the agent refuses this account (allowed: root, the agent's account, group " +
                   std::string(posix::kRequestSocketGroup) + ")";
      return false;
    }
    // The reply may hold the capacity less one, but never more than kLongestReply: capacity 100
    // allows 99 bytes, capacity 1000 allows 499, and capacity 0 allows none.
    uint32_t longest = request.capacity ? std::min(request.capacity - 1, kLongestReply) : 0;
    // A reply longer than allowed is refused before any of it is read, so the buffer never grows
    // past longest.
    if (head.status != posix::kReplyText || head.length > longest) {
      error.text = "the agent did not serve the request";
      return false;
    }
    // The buffer is sized to the header's length and filled in place.
    reply.assign(head.length, '\0');
    return Transfer(posix::ReceiveAll(fd, reply.data(), reply.size(), deadline), error);
  }

  std::string path_;
  posix::UniqueFd ready_;
};

}  // namespace

// Connects before returning, so the caller learns at once of a missing or busy agent; the
// connection made is kept for the first Ask.
Result<std::unique_ptr<RequestPortClient>, PortError> ConnectRequestPort() {
  auto client = std::make_unique<SocketRequestClient>(posix::RequestSocketPath());
  PortError error;
  if (!client->Connect(error)) return error;
  return std::unique_ptr<RequestPortClient>(std::move(client));
}

}  // namespace platform
