// On Linux a TCP port takes the place of the agent's named pipe.
#include "platform/console_endpoint.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "console_listener.h"
#include "console_wire.h"
#include "reader_connection.h"

namespace platform {
namespace {

// How long to leave a pending connection alone when no descriptor is free,
// so the acceptor does not spin on a listener that stays readable.
constexpr int kOutOfDescriptorsPauseMs = 100;

class PosixConsoleEndpoint final : public ConsoleEndpoint {
 public:
  PosixConsoleEndpoint(int listener, int wake) : listener_(listener), wake_(wake) {}

  ~PosixConsoleEndpoint() override {
    if (acceptorRunning_) {
      uint64_t one = 1;
      ssize_t ignored = write(wake_, &one, sizeof one);
      (void)ignored;
      pthread_join(acceptor_, nullptr);
    }
    close(listener_);
    close(wake_);
    if (reader_ >= 0) close(reader_);
  }

  bool StartAcceptor() {
    acceptorRunning_ = pthread_create(&acceptor_, nullptr, RunAcceptor, this) == 0;
    return acceptorRunning_;
  }

  uint32_t Write(const char* bytes, uint32_t length) override {
    // Whole writes go out one after another; the acceptor never waits for a
    // slow reader because it takes only mutex_.
    std::lock_guard writing(writeMutex_);
    int reader;
    {
      std::lock_guard lock(mutex_);
      reader = reader_;
    }
    if (reader < 0) return kConsoleListening;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConsoleWriteTimeoutMs);
    if (!PeerHasGone(reader) && SendAllBefore(reader, bytes, length, deadline)) return 0;
    std::lock_guard lock(mutex_);
    close(reader_);
    reader_ = -1;
    return kConsoleNoData;
  }

 private:
  static void* RunAcceptor(void* self) {
    static_cast<PosixConsoleEndpoint*>(self)->Accept();
    return nullptr;
  }

  void Accept() {
    for (;;) {
      pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents) return;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection >= 0) {
        Admit(connection);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd stop = {wake_, POLLIN, 0};
        if (poll(&stop, 1, kOutOfDescriptorsPauseMs) > 0) return;
      }
    }
  }

  // The first reader stays attached until a write finds it gone; any other
  // is told the console is busy.
  void Admit(int connection) {
    std::lock_guard lock(mutex_);
    bool free = reader_ < 0;
    char verdict = free ? kConsoleVerdictAccepted : kConsoleVerdictBusy;
    // The empty send buffer of a new connection takes one byte at once.
    bool told = send(connection, &verdict, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    if (free && told) {
      reader_ = connection;
      return;
    }
    close(connection);
  }

  const int listener_;
  const int wake_;
  pthread_t acceptor_{};
  bool acceptorRunning_ = false;
  std::mutex writeMutex_;
  std::mutex mutex_;
  int reader_ = -1;  // guarded by mutex_; only Write clears it
};

}  // namespace

std::unique_ptr<ConsoleEndpoint> CreateConsoleEndpoint() {
  std::optional<uint16_t> port = ConsolePort();
  if (!port) return nullptr;
  int listener = ListenOnAllAddresses(*port);
  if (listener < 0) return nullptr;
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(listener);
    return nullptr;
  }
  auto endpoint = std::make_unique<PosixConsoleEndpoint>(listener, wake);
  if (!endpoint->StartAcceptor()) return nullptr;
  return endpoint;
}

}  // namespace platform
