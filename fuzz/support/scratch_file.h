#pragma once

#include <string>
#include <string_view>

// A file in a private directory of its own, removed with it at destruction.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

  // The file's bytes become these. A new file is renamed over the old one, so
  // a reader that keeps files by identity sees a different file every time.
  void Replace(std::string_view bytes);

 private:
  std::string directory_;
  std::string path_;
};
