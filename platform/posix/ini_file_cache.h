#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ini_document.h"

namespace platform::posix {

// Parsed profile files kept between calls and parsed again only when the file
// on disk is no longer the one that was read.
class IniFileCache {
 public:
  // The file as parsed; an empty document when it is missing, none when it
  // exists but cannot be read (so a write must not replace it).
  std::shared_ptr<const IniDocument> Load(const std::string& path);

  // As Load, but an unreadable file reads as empty.
  std::shared_ptr<const IniDocument> LoadOrEmpty(const std::string& path);

  // Replaces the file with the text so that a crash leaves either the old or
  // the new file. Returns false when the file was left as it was.
  bool Store(const std::string& path, std::string text);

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
    std::shared_ptr<const IniDocument> document;
  };

  void Remember(const std::string& path, const Identity& identity,
                std::shared_ptr<const IniDocument> document);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  unsigned long parseCount_ = 0;
};

}  // namespace platform::posix
