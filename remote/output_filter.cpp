/*
 * Escapes every byte of the agent's stream except printable characters and newlines, holding back
 * a character split across reads.
 */
#include "output_filter.h"

#include "platform/ansi_text.h"

namespace {

void AppendEscapedByte(char byte, std::string& out) {
  constexpr char kDigits[] = "0123456789abcdef";
  auto value = static_cast<unsigned char>(byte);
  out += "\\x";
  // High nibble, then low, in lower case: byte 0x1B becomes \x1b.
  out += kDigits[value >> 4];
  out += kDigits[value & 0xF];
}

}  // namespace

std::string OutputFilter::Pass(std::string_view bytes) {
  waiting_.append(bytes);
  std::string shown;
  std::string_view rest = waiting_;
  while (!rest.empty()) {
    platform::AnsiCharacter character = platform::FirstAnsiCharacter(rest);
    // Zero length means the text ends inside a character; those bytes stay waiting for more.
    if (character.length == 0) break;
    if (character.printable || rest[0] == '\n') {
      shown.append(rest.substr(0, character.length));
    } else {
      for (char byte : rest.substr(0, character.length)) AppendEscapedByte(byte, shown);
    }
    rest.remove_prefix(character.length);
  }
  // Copied before the assignment, since rest views waiting_ itself.
  waiting_ = std::string(rest);
  return shown;
}

std::string OutputFilter::Finish() {
  std::string shown;
  for (char byte : waiting_) AppendEscapedByte(byte, shown);
  waiting_.clear();
  return shown;
}
