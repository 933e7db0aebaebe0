#pragma once

#include <cstdio>

#include "platform/file_streams.h"

namespace platform {

// The stream part is the C library's on every platform.
class StdioFileStreams : public FileStreams {
 public:
  Stream Open(const char* path, const char* mode) override { return std::fopen(path, mode); }

  size_t Write(Stream stream, const char* bytes, size_t length) override {
    return std::fwrite(bytes, 1, length, static_cast<std::FILE*>(stream));
  }

  void Close(Stream stream) override { std::fclose(static_cast<std::FILE*>(stream)); }
};

}  // namespace platform
