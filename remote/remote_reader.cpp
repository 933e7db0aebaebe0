/*
 * Connects to the agent's console pipe on a chosen host and copies its filtered output to the
 * terminal until the stream ends, then waits until interrupted. A failed connection prints the
 * Windows pipe error number for its reason.
 */
#include "remote_reader.h"

#include <cstring>
#include <optional>
#include <string>

#include "output_filter.h"

namespace {

bool IsPrintableAscii(char c) { return c >= 32 && c <= 126; }

// The message's numbers are Windows' own for its pipes, on every platform.
int MessageNumber(const platform::ConsoleOpenError& error) {
  // A system status from the failed open wins over the mapped reason; an unknown reason gives 0.
  if (error.systemStatus != 0) return static_cast<int>(error.systemStatus);
  switch (error.reason) {
    case platform::ConsoleRefusal::kNoAgent:
      return 2;  // ERROR_FILE_NOT_FOUND
    case platform::ConsoleRefusal::kNotAdmitted:
      return 5;  // ERROR_ACCESS_DENIED
    case platform::ConsoleRefusal::kUnreachable:
      return 53;  // ERROR_BAD_NETPATH
    case platform::ConsoleRefusal::kBusy:
      return 231;  // ERROR_PIPE_BUSY
    default:
      return 0;
  }
}

}  // namespace

std::string ChooseHost(int argc, const char* const* argv, std::FILE* in, std::FILE* err) {
  // With several arguments only the last is used.
  if (argc > 1) return argv[argc - 1];
  std::fputs(kRemoteBanner, err);
  std::fputs(kRemotePrompt, err);
  std::fflush(err);
  char line[kTypedLineSize] = {};
  if (!std::fgets(line, sizeof line, in)) line[0] = '\0';
  // The name stops at the first unprintable byte, such as the newline fgets keeps or the
  // terminating zero, which the zeroed buffer always supplies.
  size_t length = 0;
  while (IsPrintableAscii(line[length])) ++length;
  return length ? std::string(line, length) : ".";
}

bool FormatPipePath(const std::string& host, std::string& path) {
  path = "\\\\" + host + "\\pipe\\ridiZorivoz_read_console";
  return path.size() < kPipePathSize;
}

int RunRemote(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
              const RemotePlatform& remotePlatform) {
  std::string host = ChooseHost(argc, argv, in, err);
  std::string path;
  if (!FormatPipePath(host, path)) {
    // The longest host that fits: the path adds 32 bytes to the host, so at most 487 of the 519
    // bytes before the terminating zero.
    std::fprintf(out, "error: Host name too long : %zu bytes, at most %zu\n", host.size(),
                 kPipePathSize - 1 - (path.size() - host.size()));
    return 0;
  }
  auto opened = remotePlatform.openConsole(host.c_str());
  if (!opened) {
    std::fprintf(out, "error: Host not ready : %s %d\n", path.c_str(),
                 MessageNumber(opened.error()));
    return 0;
  }
  std::unique_ptr<platform::ConsoleStream> stream = *std::move(opened);
  OutputFilter filter;
  // Each read asks for at most 1999 bytes; an empty optional ends the loop.
  while (std::optional<std::string> bytes = stream->Read(kReadBufferSize - 1)) {
    std::string shown = filter.Pass(*bytes);
    std::fwrite(shown.data(), 1, shown.size(), out);
    std::fflush(out);
  }
  std::fputs(filter.Finish().c_str(), out);
  std::fputs("The host agent stopped.\n", out);
  std::fputs("Ctrl-C to exit.\n", out);
  std::fflush(out);
  remotePlatform.waitForever();
  return 0;
}
