#include "fake_file_streams.h"

#include <cstring>

namespace platform {

FileStreams::Stream FakeFileStreams::Open(const char* path, const char* mode) {
  if (failOpen.contains(path)) return nullptr;
  ++opens;
  ++openNow;
  File& file = files[path];
  if (mode[0] == 'w') file.content.clear();
  file.modified = now;
  streams_.push_back(std::make_unique<std::string>(path));
  return streams_.back().get();
}

size_t FakeFileStreams::Write(Stream stream, const char* bytes, size_t length) {
  File& file = files[*static_cast<std::string*>(stream)];
  file.content.append(bytes, length);
  file.modified = now;
  return length;
}

void FakeFileStreams::Close(Stream) { --openNow; }

bool FakeFileStreams::Query(const char* path, uint64_t* size, int64_t* modified) {
  auto found = files.find(path);
  if (found == files.end()) return false;
  *size = found->second.content.size();
  *modified = found->second.modified;
  return true;
}

bool FakeFileStreams::FullPath(const char* path, char* out, size_t size) {
  if (std::strlen(path) + 1 > size) return false;
  std::strcpy(out, path);
  return true;
}

bool FakeFileStreams::ReplaceAtomically(const char* path, const char* bytes, size_t length) {
  if (failOpen.contains(path)) return false;
  files[path] = {std::string(bytes, length), now};
  return true;
}

}  // namespace platform
