#include "file_server/samba_profile_tdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::posix {
namespace {

constexpr size_t kPidKeySize = 4;
constexpr int kMaxTraversals = 5;
// Samba writes one shape at a time; a file with many is not worth more memory.
constexpr size_t kMaxShapes = 16;

uint64_t Word(const unsigned char* value, size_t index) {
  uint64_t word;
  std::memcpy(&word, value + index * sizeof word, sizeof word);
  return word;
}

struct TdbCloser {
  void operator()(tdb_context* tdb) const { tdb_close(tdb); }
};
using TdbHandle = std::unique_ptr<tdb_context, TdbCloser>;

struct FdCloser {
  void operator()(int* fd) const {
    close(*fd);
    delete fd;
  }
};

// The file is checked through a descriptor of our own, so that what tdb opens
// (through /proc) is the very file checked: a FIFO or a file another user
// wrote must not block or mislead a root service.
ProfileReadStatus Open(const std::string& path, TdbHandle* tdb) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ProfileReadStatus::kNoFile : ProfileReadStatus::kUnreadable;
  std::unique_ptr<int, FdCloser> held(new int(fd));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_uid != 0 && info.st_uid != geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return ProfileReadStatus::kUnreadable;
  }
  std::string checked = "/proc/self/fd/" + std::to_string(fd);
  tdb->reset(tdb_open(checked.c_str(), 0, TDB_NOMMAP, O_RDONLY, 0));
  return *tdb ? ProfileReadStatus::kOk : ProfileReadStatus::kUnreadable;
}

bool IsProcessRecord(const TDB_DATA& key, const TDB_DATA& value) {
  return key.dsize == kPidKeySize && IsWellFormedProfileValue(value.dsize) &&
         Word(value.dptr, 0) != 0;
}

int AddToScan(tdb_context*, TDB_DATA key, TDB_DATA value, void* state) {
  if (!IsProcessRecord(key, value)) return 0;
  auto* scan = static_cast<ProfileScan*>(state);
  uint64_t magic = Word(value.dptr, 0);
  ProfileRecordGroup* group = nullptr;
  for (ProfileRecordGroup& known : *scan) {
    if (known.valueSize == value.dsize && known.magic == magic) group = &known;
  }
  if (!group) {
    if (scan->size() >= kMaxShapes) return 0;
    scan->push_back({static_cast<uint32_t>(value.dsize), magic, 0,
                     std::vector<uint64_t>(value.dsize / sizeof(uint64_t))});
    group = &scan->back();
  }
  ++group->records;
  for (size_t word = 0; word < group->wordSums.size(); ++word) {
    group->wordSums[word] += Word(value.dptr, word);
  }
  return 0;
}

struct ByteTally {
  const ProfileLayout* layout = nullptr;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint32_t records = 0;
  bool otherShape = false;

  bool SameFigures(const ByteTally& other) const {
    return sent == other.sent && received == other.received && records == other.records &&
           otherShape == other.otherShape;
  }
};

int AddToTally(tdb_context*, TDB_DATA key, TDB_DATA value, void* state) {
  if (!IsProcessRecord(key, value)) return 0;
  auto* tally = static_cast<ByteTally*>(state);
  const ProfileLayout& layout = *tally->layout;
  if (Word(value.dptr, 0) != layout.magic) {
    tally->otherShape = true;
    return 0;
  }
  // The magic follows the struct, so a size that does not fit it is a torn read.
  if (value.dsize != layout.valueSize) return 0;
  ++tally->records;
  for (uint32_t word : layout.inbyteWords) tally->received += Word(value.dptr, word);
  for (uint32_t word : layout.outbyteWords) tally->sent += Word(value.dptr, word);
  return 0;
}

}  // namespace

const char* ProfileReadStatusText(ProfileReadStatus status) {
  switch (status) {
    case ProfileReadStatus::kOk:
      return "read";
    case ProfileReadStatus::kNoFile:
      return "no such file";
    case ProfileReadStatus::kUnreadable:
      return "not a readable profile file of root's";
    case ProfileReadStatus::kUnstable:
      return "the records kept changing while read";
    case ProfileReadStatus::kLayoutChanged:
      return "records of another layout appeared";
  }
  return "unknown";
}

ProfileReadStatus SambaProfileTdb::Scan(ProfileScan* scan) const {
  scan->clear();
  TdbHandle tdb;
  ProfileReadStatus status = Open(path_, &tdb);
  if (status != ProfileReadStatus::kOk) return status;
  if (tdb_traverse_read(tdb.get(), AddToScan, scan) < 0) return ProfileReadStatus::kUnstable;
  return ProfileReadStatus::kOk;
}

ProfileByteRead SambaProfileTdb::ReadBytes(const ProfileLayout& layout) const {
  TdbHandle tdb;
  ProfileReadStatus status = Open(path_, &tdb);
  if (status != ProfileReadStatus::kOk) return {status};
  std::optional<ByteTally> previous;
  for (int traversal = 0; traversal < kMaxTraversals; ++traversal) {
    ByteTally tally{&layout};
    if (tdb_traverse_read(tdb.get(), AddToTally, &tally) < 0) {
      previous.reset();
      continue;
    }
    if (previous && previous->SameFigures(tally)) {
      return {tally.otherShape ? ProfileReadStatus::kLayoutChanged : ProfileReadStatus::kOk,
              tally.sent, tally.received, tally.records};
    }
    previous = tally;
  }
  return {ProfileReadStatus::kUnstable};
}

}  // namespace platform::posix
