// QuorvelRemote's filter over any bytes an agent may send, in reads of any
// size: nothing it passes on is a byte a terminal could take as a command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ansi_text.h"
#include "remote/output_filter.h"

namespace {

// Whole characters of the code page, each printable or a newline.
void CheckShown(std::string_view shown) {
  for (unsigned char byte : shown)
    if (byte != '\n' && (byte < 0x20 || byte == 0x7F)) std::abort();
  while (!shown.empty()) {
    platform::AnsiCharacter character = platform::FirstAnsiCharacter(shown);
    if (shown[0] == '\n') character = {1, true};
    if (character.length == 0 || !character.printable) std::abort();
    shown.remove_prefix(character.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of each read, as the stream may cut anywhere.
  const size_t readSize = data[0] % 16 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  OutputFilter filter;
  std::string all;
  while (!bytes.empty()) {
    std::string shown = filter.Pass(bytes.substr(0, readSize));
    CheckShown(shown);
    all += shown;
    bytes.remove_prefix(bytes.size() < readSize ? bytes.size() : readSize);
  }
  std::string rest = filter.Finish();
  CheckShown(rest);
  CheckShown(all + rest);
  return 0;
}
