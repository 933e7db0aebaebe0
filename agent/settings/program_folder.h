#pragma once

#include <string>
#include <utility>

// The directory the agent keeps its files in: the program's own.
class ProgramFolder {
 public:
  // `directory` ends in a path separator.
  explicit ProgramFolder(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }

  std::string Path(const char* fileName) const { return directory_ + fileName; }

 private:
  std::string directory_;
};
