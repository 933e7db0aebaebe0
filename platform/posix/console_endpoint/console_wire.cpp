/*
 * Reads the console port from QUORVEL_CONSOLE_PORT, using the default when the variable is unset.
 * Whole decimal text in range is required, so "70000" and "80x" both give none.
 */
#include "console_endpoint/console_wire.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform::posix {

namespace {
constexpr uint16_t kDefaultConsolePort = 7141;
}

std::optional<uint16_t> ConsolePort() {
  const char* text = std::getenv("QUORVEL_CONSOLE_PORT");
  if (!text) return kDefaultConsolePort;
  const char* end = text + std::strlen(text);
  uint16_t port = 0;
  auto [at, failure] = std::from_chars(text, end, port);
  // Port 0 would listen somewhere no reader looks.
  if (failure != std::errc() || at != end || port == 0) return std::nullopt;
  return port;
}

}  // namespace platform::posix
