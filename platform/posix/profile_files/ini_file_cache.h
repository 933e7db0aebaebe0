#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_files/durable_files.h"
#include "profile_files/ini_document.h"
#include "profile_files/ini_files.h"

namespace platform::posix {

// Parsed profile files kept between calls and parsed again only when the file
// on disk is no longer the one that was read. A write changes the file in
// place from the edited record on, through a journal, and updates the kept
// copy instead of parsing the file again.
class IniFileCache final : public IniFiles {
 public:
  explicit IniFileCache(DurableFiles& files) : files_(files) {}

  // Calls read with the file as parsed, while no write of this process can
  // change it; a missing, unreadable or damaged file reads as empty.
  void Read(const std::string& path, const std::function<void(const IniDocument&)>& read) override;

  // Replaces, adds or (value absent) deletes the key's record so that a crash
  // at any instant leaves the old or the new content. Returns false when the
  // names or the value would not read back (see ReadsBack), or the file is
  // damaged or cannot be read or written; it then holds the old content, or,
  // when the disk failed part-way through the file, the journal that the next
  // read or write completes.
  bool Write(const std::string& path, std::string_view section, std::string_view key,
             std::optional<std::string_view> value) override;

  // The files found damaged (past the bounds of IniDocument) since the last
  // call, each once for as long as it stays as it was found.
  std::vector<std::string> TakeDamaged() override;

  // How many times a file was read and parsed from disk; for tests.
  unsigned long parseCount() const { return parseCount_; }

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };
  struct Entry {
    Identity identity;
    IniDocument document;
  };

  // The kept copy of the file, read again when it changed; nullptr when the
  // file is missing, unreadable or, with fd open on it for writing, another.
  Entry* Current(const std::string& path, int fd);
  void RecoverForReading(const std::string& path);
  void NoteDamaged(const std::string& path, const Identity& identity);
  bool Create(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);
  void Remember(const std::string& path, const Identity& identity, IniDocument document);

  DurableFiles& files_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Identity> damaged_;
  std::vector<std::string> newlyDamaged_;
  unsigned long parseCount_ = 0;
};

}  // namespace platform::posix
