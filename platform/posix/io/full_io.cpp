/*
 * Finishes transfers that the system may do in pieces. File reads and writes at an offset repeat
 * pread and pwrite until the whole range has moved or the file ends. Socket sends and receives
 * share Move, which retries a non-blocking send or recv and, whenever the socket would block,
 * sleeps in WaitForSocket until it is ready or the deadline passes.
 */
#include "io/full_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// step moves bytes from `done` on, as send or recv would.
template <typename Step>
Transfer Move(int socket, short events, size_t size, Deadline deadline, Step step) {
  size_t done = 0;
  while (done < size) {
    // step is given the count already moved, so each call starts after those bytes.
    ssize_t moved = step(done);
    if (moved > 0) {
      done += static_cast<size_t>(moved);
      continue;
    }
    // recv gives zero once the peer has shut down, so a zero count ends the transfer as closed,
    // not as an error.
    if (moved == 0) return Transfer::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::kFailed;
    // Only a would-block error leads to a wait; the loop then retries the same step until it moves
    // bytes or the deadline passes.
    if (!WaitForSocket(socket, events, deadline)) return Transfer::kTimedOut;
  }
  return Transfer::kDone;
}

}  // namespace

int64_t ReadFullAt(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file: the count so far is returned, fewer than size, and is not an error.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool WriteFullAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t put = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

Transfer SendAll(int socket, const char* data, size_t size, Deadline deadline) {
  return Move(socket, POLLOUT, size, deadline, [&](size_t done) {
    return send(socket, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

Transfer ReceiveAll(int socket, char* data, size_t size, Deadline deadline) {
  return Move(socket, POLLIN, size, deadline,
              [&](size_t done) { return recv(socket, data + done, size - done, MSG_DONTWAIT); });
}

}  // namespace platform::posix
