#include "ini_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "durable_files.h"

namespace platform::posix {
namespace {

// Magic, inode, offset, new size, byte count; then the bytes and a checksum
// of all before it, so a journal cut short or torn is never applied.
constexpr char kMagic[8] = {'Q', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
constexpr size_t kHeaderSize = sizeof kMagic + 4 * sizeof(uint64_t);
// A journal this large is cut back when cleared rather than kept for reuse.
constexpr off_t kKeptJournalBytes = 65536;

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

bool PutAll(int fd, std::string_view bytes, uint64_t at) {
  while (!bytes.empty()) {
    ssize_t put = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
    at += static_cast<uint64_t>(put);
  }
  return true;
}

}  // namespace

std::string JournalPath(const std::string& path) { return path + ".journal"; }

bool WriteJournal(const std::string& path, ino_t inode, const IniTail& tail) {
  std::string journal(kMagic, sizeof kMagic);
  PutNumber(journal, inode);
  PutNumber(journal, tail.offset);
  PutNumber(journal, tail.newSize);
  PutNumber(journal, tail.bytes.size());
  journal += tail.bytes;
  PutNumber(journal, Checksum(journal));

  std::string journalPath = JournalPath(path);
  int fd = open(journalPath.c_str(), O_WRONLY | O_CLOEXEC);
  bool made = fd < 0 && errno == ENOENT;
  if (made) fd = open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Bytes of an earlier, longer journal may follow; the length says where it ends.
  bool ok = PutAll(fd, journal, 0) && fdatasync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(journalPath.c_str());
    return false;
  }
  if (made) SyncDirectoryOf(journalPath);
  return true;
}

bool ApplyTail(int fd, const IniTail& tail) {
  if (!PutAll(fd, tail.bytes, tail.offset)) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) != tail.newSize &&
      ftruncate(fd, static_cast<off_t>(tail.newSize)) != 0)
    return false;
  return fdatasync(fd) == 0;
}

void ClearJournal(const std::string& path) {
  std::string journalPath = JournalPath(path);
  int fd = open(journalPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  bool cleared = fstat(fd, &info) == 0 && (info.st_size > kKeptJournalBytes
                                               ? ftruncate(fd, 0) == 0
                                               : PutAll(fd, std::string(sizeof kMagic, '\0'), 0));
  close(fd);
  if (!cleared) unlink(journalPath.c_str());
}

bool RecoverJournal(const std::string& path, int fd) {
  int journalFd = open(JournalPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (journalFd < 0) return errno == ENOENT;
  // A cleared journal, the usual case, is known by its first bytes.
  char magic[sizeof kMagic];
  ssize_t got = pread(journalFd, magic, sizeof magic, 0);
  bool marked = got == sizeof magic && memcmp(magic, kMagic, sizeof kMagic) == 0;
  std::string journal;
  bool read = marked && ReadAll(journalFd, journal);
  close(journalFd);
  if (!marked) return got >= 0;
  if (!read) return false;

  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  bool complete = journal.size() >= kHeaderSize + sizeof(uint64_t) &&
                  GetNumber(journal, 32) <= journal.size() - kHeaderSize - sizeof(uint64_t);
  size_t end = complete ? kHeaderSize + GetNumber(journal, 32) : 0;
  complete =
      complete && GetNumber(journal, end) == Checksum(std::string_view(journal).substr(0, end));
  // A journal of another file of that name belongs to no write of this one.
  if (complete && GetNumber(journal, 8) == info.st_ino) {
    IniTail tail{.offset = GetNumber(journal, 16),
                 .bytes = journal.substr(kHeaderSize, GetNumber(journal, 32)),
                 .newSize = GetNumber(journal, 24)};
    if (!ApplyTail(fd, tail)) return false;
  }
  ClearJournal(path);
  return true;
}

}  // namespace platform::posix
