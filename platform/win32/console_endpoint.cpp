#include "platform/console_endpoint.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "io_watchdog.h"

namespace platform {
namespace {

constexpr const char* kDefaultPipeName = "\\\\.\\pipe\\ridiZorivoz_read_console";
constexpr const char* kPipeNameVariable = "QUORVEL_CONSOLE_PIPE";  // lets tests avoid a live agent
constexpr DWORD kInstances = 1;  // readers come one at a time, all to the agent's own instance

const char* PipeNameOverride() {
  const char* name = std::getenv(kPipeNameVariable);
  return name && *name ? name : nullptr;
}

class Win32ConsoleEndpoint final : public ConsoleEndpoint {
 public:
  Win32ConsoleEndpoint(HANDLE pipe, std::unique_ptr<win32::IoWatchdog> watchdog)
      : pipe_(pipe), watchdog_(std::move(watchdog)) {}
  // No FlushFileBuffers: it would wait for a slow reader.
  ~Win32ConsoleEndpoint() override { CloseHandle(pipe_); }
  Win32ConsoleEndpoint(const Win32ConsoleEndpoint&) = delete;
  Win32ConsoleEndpoint& operator=(const Win32ConsoleEndpoint&) = delete;

  ConsoleWrite Write(const char* bytes, uint32_t length) override {
    // One watch at a time.
    AcquireSRWLockExclusive(&writeLock_);
    ConsoleWrite result = WriteWatched(bytes, length);
    ReleaseSRWLockExclusive(&writeLock_);
    return result;
  }

 private:
  ConsoleWrite WriteWatched(const char* bytes, uint32_t length) {
    if (!watchdog_->Start(kConsoleWriteTimeoutMs)) return ConsoleWrite::kNoReader;
    DWORD written = 0;
    bool ok = WriteFile(pipe_, bytes, length, &written, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    bool expired = watchdog_->Stop();
    if (ok) return ConsoleWrite::kWritten;
    // A reader that stopped reading counts as gone.
    if (!expired && error != ERROR_NO_DATA) return ConsoleWrite::kNoReader;
    ListenAgain();
    return ConsoleWrite::kReaderGone;
  }

  // Ends the reader's connection and lets the next reader attach to the same
  // instance: closing it and creating another would leave the name free
  // between the two for any program to take.
  void ListenAgain() {
    DisconnectNamedPipe(pipe_);
    // Without waiting, ConnectNamedPipe only puts the instance back to listening.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
    ConnectNamedPipe(pipe_, nullptr);
    mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
  }

  HANDLE pipe_;
  std::unique_ptr<win32::IoWatchdog> watchdog_;
  SRWLOCK writeLock_ = SRWLOCK_INIT;
};

class Win32ConsoleStream final : public ConsoleStream {
 public:
  explicit Win32ConsoleStream(HANDLE pipe) : pipe_(pipe) {}
  ~Win32ConsoleStream() override { CloseHandle(pipe_); }
  Win32ConsoleStream(const Win32ConsoleStream&) = delete;
  Win32ConsoleStream& operator=(const Win32ConsoleStream&) = delete;

  std::optional<std::string> Read(size_t limit) override {
    std::string bytes(limit, '\0');
    DWORD count = 0;
    if (!ReadFile(pipe_, bytes.data(), static_cast<DWORD>(limit), &count, nullptr))
      return std::nullopt;
    bytes.resize(count);
    return bytes;
  }

 private:
  HANDLE pipe_;
};

ConsoleRefusal RefusalOf(DWORD status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return ConsoleRefusal::kNoAgent;
    case ERROR_ACCESS_DENIED:
      return ConsoleRefusal::kNotAdmitted;
    case ERROR_BAD_NETPATH:
      return ConsoleRefusal::kUnreachable;
    case ERROR_PIPE_BUSY:
      return ConsoleRefusal::kBusy;
    default:
      return ConsoleRefusal::kOther;
  }
}

}  // namespace

// The pipe's security decides who reads; peers have no IP address here.
Result<std::unique_ptr<ConsoleEndpoint>> CreateConsoleEndpoint(const ConsoleAccess&) {
  const Fault refused{Failure::kSystem, "CreateNamedPipe error"};
  std::unique_ptr<win32::IoWatchdog> watchdog = win32::IoWatchdog::Create();
  if (!watchdog) return refused;
  const char* name = PipeNameOverride();
  // The name is refused while another program serves it, and while it is ours
  // nobody can add an instance of their own for readers to reach.
  HANDLE pipe = CreateNamedPipeA(
      name ? name : kDefaultPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, kInstances, 65536, 65536, 3000, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return refused;
  // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE; a pipe another program made
  // first still shows by the instance limit it gave.
  DWORD instances = 0;
  if (!GetNamedPipeInfo(pipe, nullptr, nullptr, nullptr, &instances) || instances != kInstances) {
    CloseHandle(pipe);
    return refused;
  }
  return std::unique_ptr<ConsoleEndpoint>(
      std::make_unique<Win32ConsoleEndpoint>(pipe, std::move(watchdog)));
}

Result<std::unique_ptr<ConsoleStream>, ConsoleOpenError> OpenConsole(const char* host) {
  const char* name = PipeNameOverride();
  std::string path = name && std::strcmp(host, ".") == 0
                         ? name
                         : std::string("\\\\") + host + "\\pipe\\ridiZorivoz_read_console";
  HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD status = GetLastError();
    return ConsoleOpenError{RefusalOf(status), status};
  }
  return std::unique_ptr<ConsoleStream>(std::make_unique<Win32ConsoleStream>(pipe));
}

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace platform
