/*
 * Loads each profile file once, under a shared lock, and keeps the parsed document for every later
 * read of that path. Load reads the file whole. If a journal sits beside the file, Load applies it
 * to the bytes in memory only, matched by the file's inode. The result must still keep the
 * parser's size and line bounds; otherwise the path is queued as damaged for TakeDamaged to hand
 * out once. A missing or unreadable file is cached as none and reads as an empty document, and
 * every write fails.
 */
#include "profile_files/ini_snapshots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "profile_files/ini_journal.h"

namespace platform::posix {
namespace {

// The bounds IniDocument::ReadFile keeps, for bytes already in memory.
bool WithinBounds(const std::string& bytes) {
  if (bytes.size() > kMaxIniFileBytes) return false;
  uint64_t lines = 0;
  for (size_t begin = 0; begin < bytes.size(); ++lines) {
    size_t end = bytes.find('\n', begin);
    end = end == std::string::npos ? bytes.size() : end + 1;
    // A line may be kMaxIniLineBytes long plus its newline; lines counts the lines already passed,
    // so reaching kMaxIniLines before another line begins fails.
    if (end - begin > kMaxIniLineBytes + 1 || lines >= kMaxIniLines) return false;
    begin = end;
  }
  return true;
}

}  // namespace

std::optional<IniDocument> IniSnapshots::Load(const std::string& path) {
  int fd = files_.Open(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat info;
  std::string bytes;
  // The shared lock waits out a writer part-way through.
  bool read = files_.Lock(fd, LOCK_SH) && files_.Status(fd, info) && S_ISREG(info.st_mode) &&
              ReadWhole(files_, fd, kMaxIniFileBytes, bytes);
  // errno is taken before any later call can change it; EFBIG makes the file count as damaged
  // rather than missing.
  bool tooLarge = !read && errno == EFBIG;
  std::string journal;
  int journalFd = read ? files_.Open(JournalPath(path), O_RDONLY) : -1;
  if (journalFd >= 0) {
    // One longer than any a writer makes is no journal.
    if (ReadWhole(files_, journalFd, 2 * kMaxIniFileBytes, journal))
      ApplyJournalInMemory(journal, info.st_ino, bytes);
    files_.Close(journalFd);
  }
  files_.Close(fd);
  if (tooLarge || (read && !WithinBounds(bytes))) {
    newlyDamaged_.push_back(path);
    return std::nullopt;
  }
  if (!read) return std::nullopt;
  return IniDocument(std::move(bytes));
}

void IniSnapshots::Read(const std::string& path,
                        const std::function<void(const IniDocument&)>& read) {
  static const IniDocument empty;
  auto found = documents_.find(path);
  // The result is cached even when it is none, so a file that appears later is not seen by this
  // object.
  if (found == documents_.end()) found = documents_.emplace(path, Load(path)).first;
  read(found->second ? *found->second : empty);
}

bool IniSnapshots::Write(const std::string&, std::string_view, std::string_view,
                         std::optional<std::string_view>) {
  return false;
}

std::vector<std::string> IniSnapshots::TakeDamaged() { return std::exchange(newlyDamaged_, {}); }

}  // namespace platform::posix
