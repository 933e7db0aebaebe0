#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "stdio_file_streams.h"

namespace platform {
namespace {

class Win32FileStreams final : public FileStreams {
 public:
  // Text mode: the C library writes each "\n" as "\r\n".
  std::unique_ptr<FileStream> Open(std::string_view path, OpenMode mode) override {
    std::FILE* file =
        std::fopen(std::string(path).c_str(), mode == OpenMode::kReplace ? "wt" : "at");
    if (!file) return nullptr;
    return std::make_unique<StdioFileStream>(file);
  }

  bool Exists(std::string_view path) override { return _access(std::string(path).c_str(), 0) == 0; }

  std::optional<FileFacts> Query(std::string_view path) override {
    struct _stat64 info;
    if (_stat64(std::string(path).c_str(), &info) != 0) return std::nullopt;
    return FileFacts{static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)};
  }

  std::optional<std::string> FullPath(std::string_view path) override {
    char full[_MAX_PATH];
    if (!_fullpath(full, std::string(path).c_str(), sizeof full)) return std::nullopt;
    return std::string(full);
  }

  bool ReplaceAtomically(std::string_view path, std::string_view bytes) override {
    const std::string target(path);
    const std::string temporary = target + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool whole =
        bytes.size() <= MAXDWORD &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    whole = CloseHandle(file) && whole;
    if (whole && MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      return true;
    DeleteFileA(temporary.c_str());
    return false;
  }
};

}  // namespace

std::unique_ptr<FileStreams> CreateSystemFileStreams() {
  return std::make_unique<Win32FileStreams>();
}

}  // namespace platform
