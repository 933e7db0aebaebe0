#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A TCP connection of the test's own to a server on loopback, for requests
// that a ready-made client will not send; closed when this goes.
class LoopbackClient {
 public:
  // To 127.0.0.1.
  explicit LoopbackClient(uint16_t port);
  // A socket connected by the caller, from an address of its choice.
  static LoopbackClient Adopt(int socket) { return LoopbackClient(socket, true); }
  ~LoopbackClient();
  LoopbackClient(LoopbackClient&& other) noexcept;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return socket_ >= 0; }
  // False when not all the bytes could be sent.
  bool Send(std::string_view bytes);
  // Everything until the peer closes; nothing when it is still open after the timeout.
  std::optional<std::string> ReadToClose(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  LoopbackClient(int socket, bool) : socket_(socket) {}

  int socket_ = -1;
};

// One request's whole answer, up to the server closing the connection; empty
// when nothing came in time.
std::string Exchange(uint16_t port, std::string_view request);
