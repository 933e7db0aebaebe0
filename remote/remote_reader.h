#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/console_endpoint.h"

inline constexpr const char* kRemoteBanner = "Quorvel 1.0 remote console reader\n";
inline constexpr const char* kRemotePrompt =
    "Remote PC name you want to observe. Just <Enter> for the local :";
inline constexpr size_t kPipePathSize = 520;
inline constexpr size_t kTypedLineSize = 500;
inline constexpr size_t kReadBufferSize = 2000;

// What the reader needs of the platform; tests put their own here.
struct RemotePlatform {
  std::function<platform::Result<std::unique_ptr<platform::ConsoleStream>,
                                 platform::ConsoleOpenError>(const char* host)>
      openConsole;
  std::function<void()> waitForever;
};

// The last argument, or the name typed at the prompt ("." when none).
std::string ChooseHost(int argc, const char* const* argv, std::FILE* in, std::FILE* err);

// "\\host\pipe\ridiZorivoz_read_console"; false when it does not fit 520 bytes.
bool FormatPipePath(const std::string& host, std::string& path);

// The whole program; returns its exit status when it ends by itself.
int RunRemote(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
              const RemotePlatform& remotePlatform);
