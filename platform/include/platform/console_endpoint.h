#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

enum class ConsoleWrite {
  kWritten,     // every byte (zero bytes pass)
  kReaderGone,  // the attached reader has gone, or has not read for kConsoleWriteTimeoutMs;
                // the endpoint waits for the next one
  kNoReader,    // no reader attached yet, or another failure: the bytes are dropped
};

// Why a reader could not open an agent's console.
enum class ConsoleRefusal {
  kNoAgent,      // no agent endpoint there
  kNotAdmitted,  // the agent does not admit this host
  kUnreachable,  // host unknown or unreachable
  kBusy,         // another console is attached
  kOther,        // only the system's own status tells
};

struct ConsoleOpenError {
  ConsoleRefusal reason = ConsoleRefusal::kOther;
  uint32_t systemStatus = 0;  // the system's own code, 0 when it has none
};

// How long a write may wait for a reader that does not read.
inline constexpr uint32_t kConsoleWriteTimeoutMs = 3000;

// The agent's one waiting console endpoint. A reader attaches by itself; the
// agent learns of it when a write succeeds. Readers come and go on the same
// listening sockets or pipe instance, which no other program can take
// meanwhile. Destroying it closes the endpoint and ends an attached reader's
// stream.
class ConsoleEndpoint {
 public:
  virtual ~ConsoleEndpoint() = default;
  // One write of all the bytes.
  virtual ConsoleWrite Write(const char* bytes, uint32_t length) = 0;
  // Whether it calls ConsoleAccess::arrived for each reader it attaches; one
  // that cannot tell (a named pipe) is found only by writing to it now and then.
  virtual bool TellsArrivals() const { return false; }
};

// An IP address as 16 bytes, an IPv4 address in its IPv4-mapped IPv6 form.
using ConsoleAddress = std::array<uint8_t, 16>;

// Where the endpoint listens and whom it admits, where the endpoint is a TCP
// port (Linux); a named pipe has its own security instead.
struct ConsoleAccess {
  std::vector<ConsoleAddress> listenAddresses;  // none: every address
  // Asked on the endpoint's own thread for every new connection, before a byte
  // is sent; a peer it refuses is closed. None admits nobody.
  std::function<bool(const ConsoleAddress& peer)> admit;
  // Called on the endpoint's own thread once a reader is attached, so the agent
  // greets it at once.
  std::function<void()> arrived;
};

// Fails, with the reason as the agent logs it, when the endpoint cannot be
// made: a name or port another program holds is not shared.
Result<std::unique_ptr<ConsoleEndpoint>> CreateConsoleEndpoint(const ConsoleAccess& access);

// The reader's end of the stream.
class ConsoleStream {
 public:
  virtual ~ConsoleStream() = default;
  // Waits for bytes, at most `limit` of them; nothing when the stream has
  // ended or failed.
  virtual std::optional<std::string> Read(size_t limit) = 0;
};

// Opens the console of the agent on the host ("." is this machine).
Result<std::unique_ptr<ConsoleStream>, ConsoleOpenError> OpenConsole(const char* host);

// For a reader whose agent has gone: only the user ends it.
[[noreturn]] void WaitForever();

}  // namespace platform
