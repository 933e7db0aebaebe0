// On Linux a TCP port takes the place of the agent's named pipe.
#include "platform/console_endpoint.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "console_endpoint/console_listener.h"
#include "console_endpoint/console_wire.h"
#include "console_endpoint/reader_connection.h"
#include "console_endpoint/socket_liveness.h"
#include "io/full_io.h"

namespace platform {
namespace {

// How long to leave a pending connection alone when no descriptor is free,
// so the acceptor does not spin on a listener that stays readable.
constexpr int kOutOfDescriptorsPauseMs = 100;

// How long an attached reader may stay silent, data unacknowledged or
// keepalive probes unanswered, before its connection ends. The agent writes
// every 10 s, so a vanished reader is noticed within about 15 s.
constexpr auto kReaderSilenceLimit = std::chrono::seconds(5);

ConsoleAddress PeerAddress(int connection, bool* known) {
  ConsoleAddress address{};
  sockaddr_storage peer = {};
  socklen_t size = sizeof peer;
  *known = getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
  if (!*known) return address;
  if (peer.ss_family == AF_INET) {
    address[10] = 0xFF;
    address[11] = 0xFF;
    std::memcpy(address.data() + 12, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, 16);
  } else {
    *known = false;
  }
  return address;
}

class PosixConsoleEndpoint final : public ConsoleEndpoint {
 public:
  PosixConsoleEndpoint(std::vector<posix::UniqueFd> listeners, posix::UniqueFd wake,
                       ConsoleAccess access)
      : listeners_(std::move(listeners)), wake_(std::move(wake)), access_(std::move(access)) {}

  ~PosixConsoleEndpoint() override {
    if (acceptorRunning_) {
      uint64_t one = 1;
      ssize_t ignored = write(wake_.get(), &one, sizeof one);
      (void)ignored;
      pthread_join(acceptor_, nullptr);
    }
  }

  // 0, or the error number of the failure.
  int StartAcceptor() {
    int failure = pthread_create(&acceptor_, nullptr, RunAcceptor, this);
    acceptorRunning_ = failure == 0;
    return failure;
  }

  ConsoleWrite Write(const char* bytes, uint32_t length) override {
    // Whole writes go out one after another; the acceptor never waits for a
    // slow reader because it takes only mutex_.
    std::lock_guard writing(writeMutex_);
    int reader;
    {
      std::lock_guard lock(mutex_);
      reader = reader_.get();
    }
    if (reader < 0) return ConsoleWrite::kNoReader;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConsoleWriteTimeoutMs);
    if (!posix::PeerHasGone(reader) &&
        posix::SendAll(reader, bytes, length, deadline) == posix::Transfer::kDone)
      return ConsoleWrite::kWritten;
    std::lock_guard lock(mutex_);
    reader_.reset();
    return ConsoleWrite::kReaderGone;
  }

  bool TellsArrivals() const override { return true; }

 private:
  static void* RunAcceptor(void* self) {
    static_cast<PosixConsoleEndpoint*>(self)->Accept();
    return nullptr;
  }

  void Accept() {
    std::vector<pollfd> ready(listeners_.size() + 1);
    for (;;) {
      ready[0] = {wake_.get(), POLLIN, 0};
      for (size_t i = 0; i < listeners_.size(); ++i) {
        ready[i + 1] = {listeners_[i].get(), POLLIN, 0};
      }
      if (poll(ready.data(), ready.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[0].revents) return;
      for (size_t i = 1; i < ready.size(); ++i) {
        if (!ready[i].revents) continue;
        posix::UniqueFd connection(
            accept4(ready[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.valid()) {
          Admit(std::move(connection));
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          pollfd stop = {wake_.get(), POLLIN, 0};
          if (poll(&stop, 1, kOutOfDescriptorsPauseMs) > 0) return;
        }
      }
    }
  }

  // A peer not admitted is closed before it learns anything, even whether a
  // reader is attached. The first admitted reader stays attached until a
  // write finds it gone; any other is told the console is busy.
  void Admit(posix::UniqueFd connection) {
    bool known = false;
    ConsoleAddress peer = PeerAddress(connection.get(), &known);
    if (!known || !access_.admit || !access_.admit(peer)) return;
    if (Attach(std::move(connection)) && access_.arrived) access_.arrived();
  }

  // Whether the connection became the reader.
  bool Attach(posix::UniqueFd connection) {
    std::lock_guard lock(mutex_);
    bool free = !reader_.valid();
    // Never let a reader hold the one slot without a bound on its silence.
    if (free && !posix::EndWhenPeerSilent(connection.get(), kReaderSilenceLimit)) return false;
    char verdict = free ? posix::kConsoleVerdictAccepted : posix::kConsoleVerdictBusy;
    // The empty send buffer of a new connection takes one byte at once.
    bool told = send(connection.get(), &verdict, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    if (!free || !told) return false;
    reader_ = std::move(connection);
    return true;
  }

  const std::vector<posix::UniqueFd> listeners_;
  const posix::UniqueFd wake_;
  const ConsoleAccess access_;
  pthread_t acceptor_{};
  bool acceptorRunning_ = false;
  std::mutex writeMutex_;
  std::mutex mutex_;
  posix::UniqueFd reader_;  // guarded by mutex_; only Write clears it
};

// Null, with the reason in `error`, when it cannot listen.
std::unique_ptr<ConsoleEndpoint> MakeEndpoint(const ConsoleAccess& access, std::string& error) {
  std::optional<uint16_t> port = posix::ConsolePort();
  if (!port) {
    error = "QUORVEL_CONSOLE_PORT holds no port";
    return nullptr;
  }
  std::vector<posix::UniqueFd> listeners;
  if (access.listenAddresses.empty()) {
    posix::UniqueFd listener = posix::ListenOnAllAddresses(*port, error);
    if (listener.valid()) listeners.push_back(std::move(listener));
  } else {
    listeners = posix::ListenOnAddresses(access.listenAddresses, *port, error);
  }
  if (listeners.empty()) return nullptr;
  posix::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto endpoint =
      std::make_unique<PosixConsoleEndpoint>(std::move(listeners), std::move(wake), access);
  if (int failure = endpoint->StartAcceptor(); failure != 0) {
    error = std::strerror(failure);
    return nullptr;
  }
  return endpoint;
}

}  // namespace

Result<std::unique_ptr<ConsoleEndpoint>> CreateConsoleEndpoint(const ConsoleAccess& access) {
  std::string reason;
  std::unique_ptr<ConsoleEndpoint> endpoint = MakeEndpoint(access, reason);
  if (!endpoint) return {Failure::kSystem, "console endpoint not started: " + reason};
  return endpoint;
}

}  // namespace platform
