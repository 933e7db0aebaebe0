#pragma once

#include <chrono>
#include <cstddef>

namespace platform::http {

// Everything an outside peer can make the endpoint hold is bounded here.
inline constexpr size_t kHeaderLimit = 8192;  // request line and fields together
inline constexpr size_t kTargetLimit = 2048;
// For a whole request to arrive (TLS handshake included) and for a reply to
// leave, so a slow sender or reader frees its connection.
inline constexpr std::chrono::seconds kIoTimeout{5};
inline constexpr size_t kConnectionLimit = 128;  // more wait in the listen queue
// So one flooding host cannot take every connection from the others.
inline constexpr size_t kPeerConnectionLimit = 8;
inline constexpr int kThreads = 2;

}  // namespace platform::http
