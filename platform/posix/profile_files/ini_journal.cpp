#include "profile_files/ini_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "profile_files/ini_document.h"

namespace platform::posix {
namespace {

// Journal format 2: magic, then the header's numbers, then the bytes, then a
// checksum of all before it, so a journal cut short or torn is never applied.
//
// Inode, old size, offset, new size, byte count, and a checksum of the bytes
// just before the offset. A write leaves every byte before its offset as it
// was (the offset starts a page, so not even a torn page reaches them), so a
// crash part-way through it leaves those bytes, the inode and a length from
// the old one to the new one. A file restored or replaced since
// differs in one of them: a copy kept earlier is shorter or other before the
// edited record (records are edited in place, days are added at the end).
// The whole old file would say more, but hashing 2 MB on every sample costs
// more than the sample; the bytes after the offset cannot say it, as a crash
// leaves them torn.
constexpr char kMagic[8] = {'Q', 'V', 'J', 'R', 'N', 'L', '2', '\n'};
constexpr size_t kHeaderSize = sizeof kMagic + 6 * sizeof(uint64_t);
// Journal format 1: inode, offset, new size, byte count. Only a crash part-way
// through a write of an agent that writes it leaves one; it is applied as its
// format says, within the same bounds, since dropping it could leave the torn
// record it was made to complete.
constexpr char kFormat1Magic[8] = {'Q', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
constexpr size_t kFormat1HeaderSize = sizeof kFormat1Magic + 4 * sizeof(uint64_t);

constexpr uint64_t kFingerprintBytes = 4096;
constexpr uint64_t kMaxJournalBytes = kHeaderSize + kMaxIniFileBytes + sizeof(uint64_t);
// A journal this large is cut back when cleared rather than kept for reuse.
constexpr uint64_t kKeptJournalBytes = 65536;

uint64_t Checksum(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

void PutNumber(std::string& out, uint64_t number) {
  char bytes[sizeof number];
  memcpy(bytes, &number, sizeof number);
  out.append(bytes, sizeof number);
}

uint64_t GetNumber(std::string_view in, size_t at) {
  uint64_t number;
  memcpy(&number, in.data() + at, sizeof number);
  return number;
}

struct Journal {
  bool format1 = false;
  uint64_t inode = 0;
  uint64_t prefixChecksum = 0;
  IniTail tail;
};

// Checksum of the bytes just before the offset; nullopt when unreadable.
std::optional<uint64_t> PrefixChecksum(DurableFiles& files, int fd, uint64_t offset) {
  uint64_t begin = offset > kFingerprintBytes ? offset - kFingerprintBytes : 0;
  std::string bytes(offset - begin, '\0');
  if (files.ReadAt(fd, bytes.data(), bytes.size(), begin) != static_cast<int64_t>(bytes.size()))
    return std::nullopt;
  return Checksum(bytes);
}

// A whole journal whose fields agree with each other and stay in bounds.
std::optional<Journal> Parse(std::string_view bytes) {
  bool format1 = bytes.substr(0, sizeof kMagic) == std::string_view(kFormat1Magic, sizeof kMagic);
  size_t header = format1 ? kFormat1HeaderSize : kHeaderSize;
  if (bytes.size() < header + sizeof(uint64_t)) return std::nullopt;
  uint64_t count = GetNumber(bytes, header - sizeof(uint64_t) * (format1 ? 1 : 2));
  if (count > bytes.size() - header - sizeof(uint64_t)) return std::nullopt;
  size_t end = header + count;
  if (GetNumber(bytes, end) != Checksum(bytes.substr(0, end))) return std::nullopt;

  Journal journal{.format1 = format1, .inode = GetNumber(bytes, 8), .tail = {}};
  IniTail& tail = journal.tail;
  if (format1) {
    tail.offset = GetNumber(bytes, 16);
    tail.newSize = GetNumber(bytes, 24);
    tail.oldSize = tail.offset;
  } else {
    tail.oldSize = GetNumber(bytes, 16);
    tail.offset = GetNumber(bytes, 24);
    tail.newSize = GetNumber(bytes, 32);
    journal.prefixChecksum = GetNumber(bytes, 48);
  }
  // The bytes reach the new end, unless the length stays and the bytes after
  // them with it.
  if (tail.offset > tail.oldSize || tail.offset > tail.newSize ||
      count > tail.newSize - tail.offset ||
      (count < tail.newSize - tail.offset && !format1 && tail.newSize != tail.oldSize) ||
      tail.oldSize > kMaxIniFileBytes || tail.newSize > kMaxIniFileBytes)
    return std::nullopt;
  tail.bytes = bytes.substr(header, count);
  return journal;
}

// Whether the journal was made for the file open at fd as it is now.
bool MadeFor(DurableFiles& files, int fd, const Journal& journal) {
  struct stat info;
  if (!files.Status(fd, info) || info.st_ino != journal.inode) return false;
  auto size = static_cast<uint64_t>(info.st_size);
  const IniTail& tail = journal.tail;
  if (journal.format1) return size >= tail.offset;
  if (size < std::min(tail.oldSize, tail.newSize) || size > std::max(tail.oldSize, tail.newSize))
    return false;
  std::optional<uint64_t> prefix = PrefixChecksum(files, fd, tail.offset);
  return prefix && *prefix == journal.prefixChecksum;
}

bool Marked(std::string_view bytes) {
  std::string_view magic = bytes.substr(0, sizeof kMagic);
  return magic == std::string_view(kMagic, sizeof kMagic) ||
         magic == std::string_view(kFormat1Magic, sizeof kMagic);
}

// As MadeFor, with the file's bytes in hand.
bool MadeForBytes(const Journal& journal, uint64_t inode, std::string_view bytes) {
  if (inode != journal.inode) return false;
  const IniTail& tail = journal.tail;
  uint64_t size = bytes.size();
  if (journal.format1) return size >= tail.offset;
  if (size < std::min(tail.oldSize, tail.newSize) || size > std::max(tail.oldSize, tail.newSize))
    return false;
  uint64_t begin = tail.offset > kFingerprintBytes ? tail.offset - kFingerprintBytes : 0;
  return Checksum(bytes.substr(begin, tail.offset - begin)) == journal.prefixChecksum;
}

}  // namespace

std::string JournalPath(const std::string& path) { return path + ".journal"; }

std::string EncodeJournal(const JournalFields& fields, std::string_view bytes) {
  std::string journal(fields.format1 ? kFormat1Magic : kMagic, sizeof kMagic);
  PutNumber(journal, fields.inode);
  if (!fields.format1) PutNumber(journal, fields.oldSize);
  PutNumber(journal, fields.offset);
  PutNumber(journal, fields.newSize);
  PutNumber(journal, bytes.size());
  if (!fields.format1) PutNumber(journal, fields.prefixChecksum);
  journal += bytes;
  PutNumber(journal, Checksum(journal));
  return journal;
}

bool WriteJournal(DurableFiles& files, const std::string& path, int fd, const IniTail& tail) {
  struct stat info;
  std::optional<uint64_t> prefix = PrefixChecksum(files, fd, tail.offset);
  if (!prefix || !files.Status(fd, info)) return false;
  std::string journal = EncodeJournal({.inode = info.st_ino,
                                       .oldSize = tail.oldSize,
                                       .offset = tail.offset,
                                       .newSize = tail.newSize,
                                       .prefixChecksum = *prefix},
                                      tail.bytes);

  std::string journalPath = JournalPath(path);
  int journalFd = files.Open(journalPath, O_WRONLY);
  bool made = journalFd < 0 && errno == ENOENT;
  if (made) journalFd = files.Open(journalPath, O_WRONLY | O_CREAT | O_EXCL);
  if (journalFd < 0) return false;
  // Bytes of an earlier, longer journal may follow; the length says where it ends.
  bool ok = files.WriteAt(journalFd, journal, 0) && files.SyncData(journalFd);
  files.Close(journalFd);
  // A journal whose name could still vanish in a power cut would leave the
  // file's write in place without its way back.
  ok = ok && (!made || files.SyncDirectoryOf(journalPath));
  if (!ok) files.Remove(journalPath);
  return ok;
}

bool ApplyTail(DurableFiles& files, int fd, const IniTail& tail) {
  if (!files.WriteAt(fd, tail.bytes, tail.offset)) return false;
  struct stat info;
  if (!files.Status(fd, info)) return false;
  if (static_cast<uint64_t>(info.st_size) != tail.newSize && !files.Truncate(fd, tail.newSize))
    return false;
  return files.SyncData(fd);
}

void ClearJournal(DurableFiles& files, const std::string& path) {
  std::string journalPath = JournalPath(path);
  int fd = files.Open(journalPath, O_WRONLY);
  if (fd < 0) return;
  struct stat info;
  bool cleared =
      files.Status(fd, info) && (static_cast<uint64_t>(info.st_size) > kKeptJournalBytes
                                     ? files.Truncate(fd, 0)
                                     : files.WriteAt(fd, std::string(sizeof kMagic, '\0'), 0));
  files.Close(fd);
  if (!cleared) files.Remove(journalPath);
}

bool RecoverJournal(DurableFiles& files, const std::string& path, int fd) {
  int journalFd = files.Open(JournalPath(path), O_RDONLY);
  if (journalFd < 0) return errno == ENOENT;
  // A cleared journal, the usual case, is known by its first bytes.
  char magic[sizeof kMagic];
  int64_t got = files.ReadAt(journalFd, magic, sizeof magic, 0);
  bool marked = got == sizeof magic && (memcmp(magic, kMagic, sizeof kMagic) == 0 ||
                                        memcmp(magic, kFormat1Magic, sizeof kMagic) == 0);
  std::string bytes;
  // One longer than any we write is no journal of ours.
  bool read = marked && ReadWhole(files, journalFd, kMaxJournalBytes, bytes);
  bool tooLong = marked && !read && errno == EFBIG;
  files.Close(journalFd);
  if (!marked) return got >= 0;
  if (!read && !tooLong) return false;

  std::optional<Journal> journal = read ? Parse(bytes) : std::nullopt;
  if (journal && MadeFor(files, fd, *journal) && !ApplyTail(files, fd, journal->tail)) return false;
  ClearJournal(files, path);
  return true;
}

void ApplyJournalInMemory(std::string_view journal, uint64_t inode, std::string& bytes) {
  if (!Marked(journal)) return;
  std::optional<Journal> parsed = Parse(journal);
  if (!parsed || !MadeForBytes(*parsed, inode, bytes)) return;
  const IniTail& tail = parsed->tail;
  bytes.resize(std::max<uint64_t>(bytes.size(), tail.offset + tail.bytes.size()));
  bytes.replace(tail.offset, tail.bytes.size(), tail.bytes);
  bytes.resize(tail.newSize);
}

}  // namespace platform::posix
