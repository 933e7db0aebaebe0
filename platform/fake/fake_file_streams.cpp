/*
 * Files live in a map owned by FakeFileStreams, and each stream writes back into it by path while
 * openNow counts the streams alive. Paths in failOpen make Open and ReplaceAtomically fail, and
 * paths in unreadable make QueryReadable fail.
 */
#include "fake_file_streams.h"

namespace platform {
namespace {

// Appends to its file in the map, found again at each write.
class FakeFileStream final : public FileStream {
 public:
  FakeFileStream(FakeFileStreams& owner, std::string_view path) : owner_(owner), path_(path) {
    ++owner_.openNow;
  }
  ~FakeFileStream() override { --owner_.openNow; }
  FakeFileStream(const FakeFileStream&) = delete;
  FakeFileStream& operator=(const FakeFileStream&) = delete;

  size_t Write(std::string_view bytes) override {
    // Looking the file up again at each write means one erased from the map in between is
    // recreated by operator[], instead of being written through a stale reference.
    FakeFileStreams::File& file = owner_.files[path_];
    file.content += bytes;
    file.modified = owner_.now;
    return bytes.size();
  }

 private:
  FakeFileStreams& owner_;
  const std::string path_;
};

}  // namespace

std::unique_ptr<FileStream> FakeFileStreams::Open(std::string_view path, OpenMode mode) {
  // A refused path returns null before opens is counted or any file is created.
  if (failOpen.contains(path)) return nullptr;
  ++opens;
  File& file = files[std::string(path)];
  // Only kReplace empties an existing file; other modes keep its content, so writes append.
  if (mode == OpenMode::kReplace) file.content.clear();
  file.modified = now;
  return std::make_unique<FakeFileStream>(*this, path);
}

std::optional<FileFacts> FakeFileStreams::Query(std::string_view path) {
  auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return FileFacts{found->second.content.size(), found->second.modified};
}

Result<FileFacts> FakeFileStreams::QueryReadable(std::string_view path) {
  auto refused = unreadable.find(path);
  // unreadable is checked before existence, so a listed path fails with kSystem and its stored
  // words even when no such file is in the map.
  if (refused != unreadable.end()) return {Failure::kSystem, refused->second};
  std::optional<FileFacts> facts = Query(path);
  if (!facts) return {Failure::kMissing, "no such file"};
  return *facts;
}

bool FakeFileStreams::ReplaceAtomically(std::string_view path, std::string_view bytes) {
  if (failOpen.contains(path)) return false;
  // Content and time change in one assignment, and unlike Open this does not count in opens.
  files[std::string(path)] = {std::string(bytes), now};
  return true;
}

}  // namespace platform
