#pragma once

#include <cstdio>
#include <string_view>

#include "platform/file_streams.h"

namespace platform {

// The stream part is the C library's on every platform.
class StdioFileStream final : public FileStream {
 public:
  // Takes the open stream over.
  explicit StdioFileStream(std::FILE* file) : file_(file) {}
  ~StdioFileStream() override { std::fclose(file_); }
  StdioFileStream(const StdioFileStream&) = delete;
  StdioFileStream& operator=(const StdioFileStream&) = delete;

  size_t Write(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace platform
