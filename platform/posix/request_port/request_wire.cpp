/*
 * Packs requests and replies as little-endian 32-bit words and runs one agent-side exchange: bytes
 * gather until the eight-byte request is whole, then one reply is built, either a refusal or the
 * answer callback's result.
 */
#include "request_port/request_wire.h"

#include <algorithm>
#include <cstring>

namespace platform::posix {
namespace {

void PutWord(std::string& out, uint32_t value) {
  // Low byte first: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t Word(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

}  // namespace

std::string EncodeRequest(const PortRequest& request) {
  std::string bytes;
  PutWord(bytes, request.command);
  PutWord(bytes, request.capacity);
  return bytes;
}

PortRequest DecodeRequest(const uint8_t* bytes) { return {Word(bytes), Word(bytes + 4)}; }

std::string EncodeReply(uint32_t status, std::string_view text) {
  std::string bytes;
  PutWord(bytes, status);
  PutWord(bytes, static_cast<uint32_t>(text.size()));
  bytes.append(text);
  return bytes;
}

ReplyHeader DecodeReplyHeader(const uint8_t* bytes) { return {Word(bytes), Word(bytes + 4)}; }

size_t RequestExchange::Feed(const uint8_t* data, size_t size, const PortAnswer& answer) {
  if (replying()) return 0;
  // With 5 bytes held and 6 offered, only 3 are taken; the caller keeps the other 3 unread.
  size_t taken = std::min(size, kRequestSize - received_);
  std::memcpy(request_ + received_, data, taken);
  received_ += taken;
  if (received_ == kRequestSize && refused_) {
    reply_ = EncodeReply(kReplyRefused, {});
  } else if (received_ == kRequestSize) {
    std::optional<std::string> text = answer(DecodeRequest(request_));
    // No text means not served; an empty string still replies as text with length 0.
    reply_ = text ? EncodeReply(kReplyText, *text) : EncodeReply(kReplyNotServed, {});
  }
  return taken;
}

}  // namespace platform::posix
