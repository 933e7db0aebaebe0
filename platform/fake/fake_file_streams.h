#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_streams.h"

namespace platform {

// Files in memory, with failures a test can switch on.
class FakeFileStreams final : public FileStreams {
 public:
  struct File {
    std::string content;
    int64_t modified = 0;
  };
  std::map<std::string, File, std::less<>> files;
  std::set<std::string, std::less<>> failOpen;  // paths whose opens fail
  // Paths that are there but do not open for reading, with the system's words.
  std::map<std::string, std::string, std::less<>> unreadable;
  int64_t now = 0;  // modification time of writes
  int opens = 0;
  int openNow = 0;

  std::unique_ptr<FileStream> Open(std::string_view path, OpenMode mode) override;
  bool Exists(std::string_view path) override { return files.contains(path); }
  std::optional<FileFacts> Query(std::string_view path) override;
  Result<FileFacts> QueryReadable(std::string_view path) override;
  std::optional<std::string> FullPath(std::string_view path) override { return std::string(path); }
  // Fails for the paths in failOpen.
  bool ReplaceAtomically(std::string_view path, std::string_view bytes) override;
};

}  // namespace platform
