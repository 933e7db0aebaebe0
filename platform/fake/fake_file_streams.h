#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_streams.h"

namespace platform {

// Files in memory, with failures a test can switch on.
class FakeFileStreams final : public FileStreams {
 public:
  struct File {
    std::string content;
    int64_t modified = 0;
  };
  std::map<std::string, File> files;
  std::set<std::string> failOpen;  // paths whose opens fail
  int64_t now = 0;                 // modification time of writes
  int opens = 0;
  int openNow = 0;

  Stream Open(const char* path, const char* mode) override;
  size_t Write(Stream stream, const char* bytes, size_t length) override;
  void Close(Stream stream) override;
  bool Exists(const char* path) override { return files.contains(path); }
  bool Query(const char* path, uint64_t* size, int64_t* modified) override;
  bool FullPath(const char* path, char* out, size_t size) override;
  // Fails for the paths in failOpen.
  bool ReplaceAtomically(const char* path, const char* bytes, size_t length) override;

 private:
  std::vector<std::unique_ptr<std::string>> streams_;  // each holds its path
};

}  // namespace platform
