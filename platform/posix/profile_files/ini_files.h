#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_files/ini_document.h"

namespace platform::posix {

// Where the profile calls find their parsed files: the cache that writes in
// place, or snapshots that are only read.
class IniFiles {
 public:
  virtual ~IniFiles() = default;

  // Calls read with the file as parsed; a missing, unreadable or damaged file
  // reads as empty.
  virtual void Read(const std::string& path,
                    const std::function<void(const IniDocument&)>& read) = 0;

  // Replaces, adds or (value absent) deletes the key's record; false when
  // nothing was written.
  virtual bool Write(const std::string& path, std::string_view section, std::string_view key,
                     std::optional<std::string_view> value) = 0;

  // The files found damaged since the last call, each once.
  virtual std::vector<std::string> TakeDamaged() = 0;
};

}  // namespace platform::posix
