#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include "stdio_file_streams.h"

namespace platform {
namespace {

class Win32FileStreams final : public StdioFileStreams {
 public:
  bool Exists(const char* path) override { return _access(path, 0) == 0; }

  bool Query(const char* path, uint64_t* size, int64_t* modified) override {
    struct _stat64 info;
    if (_stat64(path, &info) != 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    *modified = static_cast<int64_t>(info.st_mtime);
    return true;
  }

  bool FullPath(const char* path, char* out, size_t size) override {
    return _fullpath(out, path, size) != nullptr;
  }

  bool ReplaceAtomically(const char* path, const char* bytes, size_t length) override {
    std::string temporary = std::string(path) + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool whole = length <= MAXDWORD &&
                 WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) &&
                 written == length;
    whole = CloseHandle(file) && whole;
    if (whole && MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileA(temporary.c_str());
    return false;
  }
};

}  // namespace

std::unique_ptr<FileStreams> CreateSystemFileStreams() {
  return std::make_unique<Win32FileStreams>();
}

}  // namespace platform
