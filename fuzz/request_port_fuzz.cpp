// The request socket's handling of a client's bytes, fed without a socket: the first byte
// chooses how the rest is cut into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "request_port/request_wire.h"

namespace {

// The agent's own rule: at most capacity - 1, and at most 499, bytes of text.
std::optional<std::string> Answer(const platform::PortRequest& request) {
  if (request.command != 225 || request.capacity == 0) return std::nullopt;
  uint32_t length = request.capacity - 1 < 499 ? request.capacity - 1 : 499;
  return std::string(length, 't');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 9 + 1;
  platform::posix::RequestExchange exchange;
  if (data[0] & 0x80) exchange.Refuse();
  for (size_t at = 1; at < size;) {
    size_t taken = exchange.Feed(data + at, std::min(piece, size - at), Answer);
    if (taken == 0) break;
    at += taken;
  }
  if (!exchange.replying()) return 0;
  std::string_view reply = exchange.Unsent();
  if (reply.size() < platform::posix::kReplyHeaderSize) std::abort();
  platform::posix::ReplyHeader header =
      platform::posix::DecodeReplyHeader(reinterpret_cast<const uint8_t*>(reply.data()));
  if (header.length != reply.size() - platform::posix::kReplyHeaderSize || header.length > 499)
    std::abort();
  exchange.Sent(reply.size());
  if (!exchange.done()) std::abort();
  return 0;
}
