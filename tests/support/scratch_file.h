#pragma once

#include <string>
#include <string_view>

#include "support/temp_directory.h"

// A file in a private directory of its own, removed with it at destruction.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name) : path_(directory_.Path(std::string(name))) {}

  const std::string& path() const { return path_; }

  // The file's bytes become these. A new file is renamed over the old one, so
  // a reader that keeps files by identity sees a different file every time.
  void Replace(std::string_view bytes);

 private:
  TempDirectory directory_;
  std::string path_;
};
