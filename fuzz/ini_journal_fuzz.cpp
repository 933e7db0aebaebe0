// Journal recovery on a data file and a journal made of the input, the
// journal's checksum put right so that its fields, however hostile, are read.
// The file must end untouched or with the journal applied, never past the bound.
//
// Input: 2 bytes of data-file length, the data file, then the journal's
// fields (1 byte of flags, 5 numbers of 8 bytes) and its bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "profile_files/durable_files.h"
#include "profile_files/ini_document.h"
#include "profile_files/ini_journal.h"
#include "support/temp_directory.h"

namespace {

uint64_t Take(std::string_view& in, size_t bytes) {
  uint64_t number = 0;
  size_t n = std::min(bytes, in.size());
  memcpy(&number, in.data(), n);
  in.remove_prefix(n);
  return number;
}

void Put(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fd);
}

std::string Get(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  platform::posix::OsDurableFiles files;
  if (fd < 0 || !platform::posix::ReadWhole(files, fd, platform::posix::kMaxIniFileBytes, bytes))
    abort();
  close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempDirectory directory;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t fileSize = std::min<size_t>(Take(in, 2), in.size());
  std::string old(in.substr(0, fileSize));
  in.remove_prefix(fileSize);

  std::string path = directory.Path("day.ini");
  Put(path, old);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) abort();
  struct stat info;
  fstat(fd, &info);

  uint8_t flags = static_cast<uint8_t>(Take(in, 1));
  platform::posix::JournalFields fields{.format1 = (flags & 1) != 0,
                                        .inode = (flags & 2) ? Take(in, 8) : info.st_ino,
                                        .oldSize = Take(in, 8),
                                        .offset = Take(in, 8),
                                        .newSize = Take(in, 8),
                                        .prefixChecksum = Take(in, 8)};
  // Small fields reach the checks past the bounds less often than near the file.
  if (flags & 4) fields.oldSize %= old.size() + 2;
  if (flags & 8) fields.offset %= old.size() + 2;
  if (flags & 16) fields.newSize = fields.offset + in.size() + (flags >> 5);
  std::string tail(in);
  Put(platform::posix::JournalPath(path), platform::posix::EncodeJournal(fields, tail));

  platform::posix::OsDurableFiles files;
  bool recovered = platform::posix::RecoverJournal(files, path, fd);
  close(fd);
  std::string now = Get(path);
  if (recovered && now != old) {
    // Applied: the tail at the offset, the length the journal gave.
    if (now.size() != fields.newSize || fields.newSize > platform::posix::kMaxIniFileBytes ||
        now.compare(fields.offset, tail.size(), tail) != 0 ||
        now.compare(0, fields.offset, old, 0, fields.offset) != 0)
      abort();
  }
  if (!recovered && now != old) abort();
  return 0;
}
