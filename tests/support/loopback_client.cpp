/*
 * Wraps one blocking IPv4 TCP socket to 127.0.0.1. The constructor connects or leaves the
 * descriptor at -1, Send writes in one call, and ReadToClose polls and gathers until the peer
 * closes or the deadline passes. Exchange runs these three for a one-shot request.
 */
#include "loopback_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

LoopbackClient::LoopbackClient(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket, so connected() reports false instead of holding an
  // unconnected descriptor.
  if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    client = -1;
  }
  socket_ = client;
}

LoopbackClient::~LoopbackClient() {
  if (socket_ >= 0) close(socket_);
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept : socket_(other.socket_) {
  other.socket_ = -1;
}

bool LoopbackClient::Send(std::string_view bytes) {
  // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE. A partial send counts
  // as failure, and the rest is not retried.
  return socket_ >= 0 && send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> LoopbackClient::ReadToClose(std::chrono::milliseconds timeout) {
  if (socket_ < 0) return std::nullopt;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers all reads, and each poll waits only the time left. For example, with a
    // 10 s timeout and 9.7 s already spent, the next poll waits 300 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{socket_, POLLIN, 0};
    // The wait is clamped to 0, so a passed deadline still polls once before giving up.
    if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1)
      return std::nullopt;
    char chunk[4096];
    ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
    // Zero bytes means the peer closed. An error also ends the read and returns what came so far.
    if (got <= 0) return text;
    text.append(chunk, static_cast<size_t>(got));
  }
}

std::string Exchange(uint16_t port, std::string_view request) {
  LoopbackClient client(port);
  if (!client.Send(request)) return "";
  // A timeout becomes an empty string, the same as a failed send.
  return client.ReadToClose().value_or("");
}
