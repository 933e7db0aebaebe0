#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Where a stream's writes go: into the file made empty, or after what it holds.
// Either makes a missing file.
enum class OpenMode { kReplace, kAppend };

struct FileFacts {
  uint64_t size = 0;     // bytes
  int64_t modified = 0;  // last modification, whole seconds since 1970
};

// A file open for writing; closed when the stream goes.
class FileStream {
 public:
  virtual ~FileStream() = default;
  // Returns the bytes the stream accepted.
  virtual size_t Write(std::string_view bytes) = 0;
};

// Plain text files written as streams, as the activity log keeps them. On
// Windows each "\n" reaches the file as "\r\n", as text files there have it.
class FileStreams {
 public:
  virtual ~FileStreams() = default;
  // None when the file cannot be opened.
  virtual std::unique_ptr<FileStream> Open(std::string_view path, OpenMode mode) = 0;
  virtual bool Exists(std::string_view path) = 0;
  // None when the file cannot be looked at, a missing one among them.
  virtual std::optional<FileFacts> Query(std::string_view path) = 0;
  // The facts of a file that opens for reading; else kMissing when there is
  // none, kUnusable when it is a directory, kSystem with the system's words.
  virtual Result<FileFacts> QueryReadable(std::string_view path) = 0;
  // The absolute form of the path, which need not exist; none when it cannot be made.
  virtual std::optional<std::string> FullPath(std::string_view path) = 0;
  // Writes the bytes to a new file beside path ("<path>.tmp") and renames it
  // over path, so a reader sees the old file or the new one whole. False when
  // any step failed; path is then as it was.
  virtual bool ReplaceAtomically(std::string_view path, std::string_view bytes) = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<FileStreams> CreateSystemFileStreams();

}  // namespace platform
