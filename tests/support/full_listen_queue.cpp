/*
 * Binds a Unix stream socket with a backlog of 0 that never accepts, then queues up to eight
 * nonblocking connects on it. The first connect refused with EAGAIN marks the queue full.
 */
#include "support/full_listen_queue.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

FullListenQueue::FullListenQueue(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 0) != 0)
    return;
  // Set only once bind and listen succeed, so the destructor unlinks only a socket file this
  // object made.
  path_ = path;
  // Eight connects at most: if all eight are queued, full_ stays false.
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      full_ = errno == EAGAIN;
      close(fd);
      break;
    }
    queued_.push_back(fd);
  }
}

FullListenQueue::~FullListenQueue() {
  for (int fd : queued_) close(fd);
  if (listener_ >= 0) close(listener_);
  if (!path_.empty()) unlink(path_.c_str());
}
