#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/request_port.h"

namespace platform::posix {

// The request socket's bytes. A client sends one request: command and capacity, two
// little-endian 32-bit words. The agent sends one reply and closes: status and text length,
// two little-endian 32-bit words, then the text.
inline constexpr size_t kRequestSize = 8;
inline constexpr size_t kReplyHeaderSize = 8;
inline constexpr uint32_t kReplyText = 0;       // the text follows, perhaps empty
inline constexpr uint32_t kReplyNotServed = 1;  // the agent serves no such request
inline constexpr uint32_t kReplyRefused = 2;    // the client's account may not use the port

struct ReplyHeader {
  uint32_t status = 0;
  uint32_t length = 0;
};

std::string EncodeRequest(const PortRequest& request);
PortRequest DecodeRequest(const uint8_t* bytes);
std::string EncodeReply(uint32_t status, std::string_view text);
ReplyHeader DecodeReplyHeader(const uint8_t* bytes);

// One client's exchange on the agent's side, fed the bytes as they arrive.
class RequestExchange {
 public:
  // Takes at most what the request still lacks and returns how many bytes it took; the
  // reply is made once the request is whole.
  size_t Feed(const uint8_t* data, size_t size, const PortAnswer& answer);
  // Replies, once the request is whole, that the client may not use the port. The request
  // is still read: a close with the client's bytes unread would reset the connection and
  // lose the reply, and a reply before its request would break the client's send.
  void Refuse() { refused_ = true; }

  bool replying() const { return !reply_.empty(); }
  std::string_view Unsent() const { return std::string_view(reply_).substr(sent_); }
  void Sent(size_t bytes) { sent_ += bytes; }
  bool done() const { return replying() && sent_ == reply_.size(); }

 private:
  uint8_t request_[kRequestSize] = {};
  size_t received_ = 0;
  bool refused_ = false;
  std::string reply_;
  size_t sent_ = 0;
};

}  // namespace platform::posix
