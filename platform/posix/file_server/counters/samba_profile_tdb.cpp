/*
 * Reads smbprofile.tdb without writing it, in two ways. Scan groups every pid-keyed record by
 * value size and magic and sums each word, which calibration needs. ReadBytes sums only the
 * byte-counter words of records whose magic and size match a learned layout, keeping each
 * process's share. It traverses handles from TdbCopies and accepts a tally only when two
 * traversals in a row agree or the file still holds what was read, trying five times before
 * kUnstable. Records of another magic turn an accepted read into kLayoutChanged.
 */
#include "file_server/counters/samba_profile_tdb.h"

#include <cstring>
#include <memory>

#include "file_server/read_only_tdb.h"

namespace platform::posix {
namespace {

constexpr size_t kPidKeySize = 4;
constexpr int kMaxTraversals = 5;
// Samba writes one shape at a time; a file with many is not worth more memory.
constexpr size_t kMaxShapes = 16;

// memcpy, because a value's words need not be 8-byte aligned; the word is taken in host byte
// order.
uint64_t Word(const unsigned char* value, size_t index) {
  uint64_t word;
  std::memcpy(&word, value + index * sizeof word, sizeof word);
  return word;
}

ProfileReadStatus ReadStatusOf(TdbOpenStatus status) {
  switch (status) {
    case TdbOpenStatus::kOk:
      return ProfileReadStatus::kOk;
    case TdbOpenStatus::kNoFile:
      return ProfileReadStatus::kNoFile;
    case TdbOpenStatus::kUnreadable:
      break;
  }
  // kUnreadable and any value outside the enum both end here.
  return ProfileReadStatus::kUnreadable;
}

// Only pid-keyed records with a well-formed value and a non-zero magic count; both traversals skip
// every other record.
bool IsProcessRecord(const TDB_DATA& key, const TDB_DATA& value) {
  return key.dsize == kPidKeySize && IsWellFormedProfileValue(value.dsize) &&
         Word(value.dptr, 0) != 0;
}

// Returns 0 each time so the traversal goes on. Once 16 shapes are known, records of a new shape
// are left out of the scan. Sums add modulo 2^64.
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

// SameFigures leaves processes out: two traversals agree when their sums, record count and
// otherShape match.
struct ByteTally {
  const ProfileLayout* layout = nullptr;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint32_t records = 0;
  bool otherShape = false;
  std::vector<ProfileProcessBytes> processes;

  bool SameFigures(const ByteTally& other) const {
    return sent == other.sent && received == other.received && records == other.records &&
           otherShape == other.otherShape;
  }
};

int AddToTally(tdb_context*, TDB_DATA key, TDB_DATA value, void* state) {
  if (!IsProcessRecord(key, value)) return 0;
  auto* tally = static_cast<ByteTally*>(state);
  const ProfileLayout& layout = *tally->layout;
  // A record of another magic is not counted, only noted.
  if (Word(value.dptr, 0) != layout.magic) {
    tally->otherShape = true;
    return 0;
  }
  // The magic follows the struct, so a size that does not fit it is a torn read.
  if (value.dsize != layout.valueSize) return 0;
  ++tally->records;
  ProfileProcessBytes process;
  // The pid is the key's 4 bytes in host order.
  std::memcpy(&process.pid, key.dptr, sizeof process.pid);
  for (uint32_t word : layout.inbyteWords) process.received += Word(value.dptr, word);
  for (uint32_t word : layout.outbyteWords) process.sent += Word(value.dptr, word);
  tally->received += process.received;
  tally->sent += process.sent;
  tally->processes.push_back(process);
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

// On kUnstable, the scan may hold sums from only part of the records.
ProfileReadStatus SambaProfileTdb::Scan(ProfileScan* scan, std::string* refusal) const {
  scan->clear();
  TdbHandle tdb;
  ProfileReadStatus status = ReadStatusOf(OpenReadOnlyTdb(path_, &tdb, refusal));
  if (status != ProfileReadStatus::kOk) return status;
  if (tdb_traverse_read(tdb.get(), AddToScan, scan) < 0) return ProfileReadStatus::kUnstable;
  return ProfileReadStatus::kOk;
}

ProfileByteRead SambaProfileTdb::ReadBytes(const ProfileLayout& layout, std::string* refusal,
                                           const ProfileByteRead* still,
                                           std::optional<FileFingerprint>* fingerprint) const {
  // Cleared first, so only a read accepted through StillHeld below sets it.
  if (fingerprint) fingerprint->reset();
  ProfileByteRead read;
  TdbCopies copies;
  ByteTally previous;
  bool havePrevious = false;
  for (int traversal = 0; traversal < kMaxTraversals; ++traversal) {
    TdbHandle tdb;
    read.status = ReadStatusOf(copies.Take(path_, &tdb, refusal));
    if (read.status != ProfileReadStatus::kOk) return read;
    ByteTally tally;
    tally.layout = &layout;
    // A failed traversal drops the previous tally, so agreement needs two successful traversals in
    // a row.
    if (TraverseChains(tdb.get(), AddToTally, &tally) < 0) {
      havePrevious = false;
      continue;
    }
    // A fingerprint is asked for only when the caller wants one and this tally matches still's
    // sums and record count.
    bool wanted = fingerprint && still && still->sent == tally.sent &&
                  still->received == tally.received && still->records == tally.records;
    FileFingerprint held;
    // A file that still holds the copy's bytes would give a second copy that
    // tallies the same: reading it again is cheaper than traversing again.
    bool agreed = havePrevious && previous.SameFigures(tally);
    // When two traversals agree, StillHeld is skipped, and then no fingerprint is given even when
    // one was wanted.
    if (agreed || copies.StillHeld(path_, wanted ? &held : nullptr)) {
      // The figures are filled in even for kLayoutChanged; records of the other magic are not in
      // them.
      read.status = tally.otherShape ? ProfileReadStatus::kLayoutChanged : ProfileReadStatus::kOk;
      read.sent = tally.sent;
      read.received = tally.received;
      read.records = tally.records;
      read.processes = std::move(tally.processes);
      if (wanted && !agreed) *fingerprint = std::move(held);
      return read;
    }
    previous = std::move(tally);
    havePrevious = true;
  }
  // Five traversals passed with neither agreement nor a held file.
  read.status = ProfileReadStatus::kUnstable;
  return read;
}

}  // namespace platform::posix
