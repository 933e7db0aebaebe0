#pragma once

#include <string>
#include <string_view>

// What of the agent's stream reaches the terminal: printable characters of
// the ANSI code page and newlines. Every other byte is shown as \xHH, so an
// agent, whoever runs it, cannot drive the terminal.
class OutputFilter {
 public:
  // The printable text of bytes; a character that they end inside waits for
  // the next call.
  std::string Pass(std::string_view bytes);
  // The waiting bytes, escaped: the stream ended inside a character.
  std::string Finish();

 private:
  std::string waiting_;
};
