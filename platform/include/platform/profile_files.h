#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of a section: its key, and what follows the "=", none when the line
// has no "=".
struct ProfileEntry {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const ProfileEntry&) const = default;
};

// Private-profile (INI) files with the semantics of the Windows calls that the
// stored data files are written for. Names and values end at a NUL, as the
// Windows calls see them.
class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;

  // The section's entries in file order; none for a missing file or section.
  // An entry that reads as empty ends the list.
  virtual std::vector<ProfileEntry> ReadSection(std::string_view section,
                                                std::string_view file) = 0;

  // The key's value; none when the file, section or key is missing, or the
  // key's line has no "=".
  virtual std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                               std::string_view file) = 0;

  // Replaces or adds the key's record, or with no value deletes it. Creates
  // the file and the section when missing. False when nothing was written.
  virtual bool WriteValue(std::string_view section, std::string_view key,
                          std::optional<std::string_view> value, std::string_view file) = 0;

  // Files found damaged since the last call (too large, or a line too long,
  // to be read safely), each once; they read as empty and writes leave them
  // untouched. The Windows calls judge their files themselves: none there.
  virtual std::vector<std::string> TakeDamagedFiles() { return {}; }
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<ProfileFiles> CreateSystemProfileFiles();

// The system's own for a program that only reads: it never changes a file
// (Linux: each file is read whole once and kept as read, with a journal that
// a crashed writer left complete applied to the bytes read), and WriteValue
// writes nothing and returns false.
std::unique_ptr<ProfileFiles> CreateReadOnlyProfileFiles();

}  // namespace platform
