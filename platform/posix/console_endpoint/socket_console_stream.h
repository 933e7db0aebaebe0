#pragma once

#include <utility>

#include "io/unique_fd.h"
#include "platform/console_endpoint.h"

namespace platform::posix {

// The reader's connection to the agent's console port, past the verdict.
class SocketConsoleStream final : public ConsoleStream {
 public:
  explicit SocketConsoleStream(posix::UniqueFd connection) : connection_(std::move(connection)) {}
  SocketConsoleStream(const SocketConsoleStream&) = delete;
  SocketConsoleStream& operator=(const SocketConsoleStream&) = delete;

  std::optional<std::string> Read(size_t limit) override;

  // Lets a caller wait with a bound before a Read that would block.
  int connection() const { return connection_.get(); }

 private:
  const posix::UniqueFd connection_;
};

}  // namespace platform::posix
