#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Plain files written as streams, as the activity log keeps them.
class FileStreams {
 public:
  using Stream = void*;

  virtual ~FileStreams() = default;
  // C library modes ("wt", "at", "wb", "ab"); none when the open failed.
  virtual Stream Open(const char* path, const char* mode) = 0;
  // Returns the bytes the stream accepted.
  virtual size_t Write(Stream stream, const char* bytes, size_t length) = 0;
  virtual void Close(Stream stream) = 0;
  virtual bool Exists(const char* path) = 0;
  // Size in bytes and last modification time in whole seconds.
  virtual bool Query(const char* path, uint64_t* size, int64_t* modified) = 0;
  // The absolute form of the path, terminated; false when it does not fit.
  virtual bool FullPath(const char* path, char* out, size_t size) = 0;
  // Writes the bytes to a new file beside path ("<path>.tmp") and renames it
  // over path, so a reader sees the old file or the new one whole. False when
  // any step failed; path is then as it was.
  virtual bool ReplaceAtomically(const char* path, const char* bytes, size_t length) = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<FileStreams> CreateSystemFileStreams();

}  // namespace platform
