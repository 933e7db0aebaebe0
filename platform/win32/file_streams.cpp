/*
 * Gives the program file access on Windows through the C runtime and Win32: text streams for
 * writing, existence and size/time queries, a readability check with classified failures,
 * full-path resolution, and whole-file replacement through a temporary file.
 * CreateSystemFileStreams hands out the implementation, and SystemWords turns Win32 error codes
 * into message text for the failures.
 */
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

// The system's words for an error code, without the line break they end in.
std::string SystemWords(DWORD code) {
  char words[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, words, sizeof words, nullptr);
  // Trailing CR, LF, spaces and full stops are all dropped, so a message ending in a full stop and
  // CR LF loses all three.
  while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' ||
                        words[length - 1] == ' ' || words[length - 1] == '.'))
    --length;
  // No system text for the code: a numbered fallback such as "system error 1234".
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(words, length);
}

class Win32FileStreams final : public FileStreams {
 public:
  // Text mode: the C library writes each "\n" as "\r\n".
  std::unique_ptr<FileStream> Open(std::string_view path, OpenMode mode) override {
    std::FILE* file =
        std::fopen(std::string(path).c_str(), mode == OpenMode::kReplace ? "wt" : "at");
    if (!file) return nullptr;
    return std::make_unique<StdioFileStream>(file);
  }

  // Mode 0 tests existence only.
  bool Exists(std::string_view path) override { return _access(std::string(path).c_str(), 0) == 0; }

  std::optional<FileFacts> Query(std::string_view path) override {
    struct _stat64 info;
    if (_stat64(std::string(path).c_str(), &info) != 0) return std::nullopt;
    return FileFacts{static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)};
  }

  Result<FileFacts> QueryReadable(std::string_view path) override {
    const std::string name(path);
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      // Both not-found codes count as missing; any other error, such as denied access, keeps the
      // system's words.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {Failure::kMissing, "no such file"};
      return {Failure::kSystem, SystemWords(code)};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {Failure::kUnusable, "a directory"};
    // The agent writes its files while this reads them.
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {Failure::kSystem, SystemWords(GetLastError())};
    // The handle only proves the file opens for reading; size and time come from _stat64
    // afterwards, and a file gone in between counts as missing.
    CloseHandle(file);
    std::optional<FileFacts> facts = Query(path);
    if (!facts) return {Failure::kMissing, "no such file"};
    return *facts;
  }

  std::optional<std::string> FullPath(std::string_view path) override {
    char full[_MAX_PATH];
    if (!_fullpath(full, std::string(path).c_str(), sizeof full)) return std::nullopt;
    return std::string(full);
  }

  bool ReplaceAtomically(std::string_view path, std::string_view bytes) override {
    const std::string target(path);
    // The temporary sits beside the target, so the move below is a rename within one directory.
    const std::string temporary = target + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A size beyond a DWORD cannot go in one WriteFile and fails unwritten; a short write fails
    // too.
    bool whole =
        bytes.size() <= MAXDWORD &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    // CloseHandle comes first so the handle is closed even when the write failed.
    whole = CloseHandle(file) && whole;
    if (whole && MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      return true;
    // On any failure the target is left as it was and the temporary is removed.
    DeleteFileA(temporary.c_str());
    return false;
  }
};

}  // namespace

std::unique_ptr<FileStreams> CreateSystemFileStreams() {
  return std::make_unique<Win32FileStreams>();
}

}  // namespace platform
