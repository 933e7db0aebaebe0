#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ini_document.h"

namespace platform::posix {

// Parsed profile files kept between calls and parsed again only when the file
// on disk is no longer the one that was read. A write changes the file in
// place from the edited record on, through a journal, and updates the kept
// copy instead of parsing the file again.
class IniFileCache {
 public:
  // Calls read with the file as parsed, while no write of this process can
  // change it; a missing or unreadable file reads as empty.
  void Read(const std::string& path, const std::function<void(const IniDocument&)>& read);

  // Replaces, adds or (value absent) deletes the key's record so that a crash
  // at any instant leaves the old or the new content. Returns false when the
  // file cannot be read or written; it then holds the old content, or, when
  // the disk failed part-way through the file, the journal that the next read
  // or write completes.
  bool Write(const std::string& path, std::string_view section, std::string_view key,
             std::optional<std::string_view> value);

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
  bool Create(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);
  void Remember(const std::string& path, const Identity& identity, IniDocument document);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  unsigned long parseCount_ = 0;
};

}  // namespace platform::posix
