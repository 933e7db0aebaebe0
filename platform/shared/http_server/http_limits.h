#pragma once

#include <chrono>
#include <cstddef>

namespace platform::http {

// Everything an outside peer can make the endpoint hold is bounded here.
inline constexpr size_t kHeaderLimit = 8192;  // request line and fields together
inline constexpr size_t kTargetLimit = 2048;
// For a request line and header to arrive (TLS handshake included), and for
// a reply to leave. A request is a few hundred bytes a client sends at once,
// so its deadline is the shorter: a slow sender frees its connection soon.
inline constexpr std::chrono::seconds kRequestTimeout{5};
inline constexpr std::chrono::seconds kReplyTimeout{15};
// How long, and for how many bytes, a connection that ends after its reply
// waits for the peer to end too, so the reply is never lost to a reset.
inline constexpr std::chrono::seconds kLingerTimeout{2};
inline constexpr size_t kLingerLimit = 256 * 1024;
struct HttpTimeouts {  // tests take shorter ones
  std::chrono::milliseconds request = kRequestTimeout;
  std::chrono::milliseconds reply = kReplyTimeout;
};
// When all are taken, a connection waiting for its request is closed for the
// next one: of the host holding the most, the one waiting longest.
inline constexpr size_t kConnectionLimit = 128;
// So one host cannot take every connection from the others. A host is an
// IPv4 address, an IPv6 /64 (one site's, which hands its hosts any number of
// addresses), or loopback as a whole; past its cap a host's own connection
// waiting longest for its request makes room.
inline constexpr size_t kPeerConnectionLimit = 8;
inline constexpr int kThreads = 2;

}  // namespace platform::http
