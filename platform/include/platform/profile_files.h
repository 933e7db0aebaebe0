#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Private-profile (INI) files with the semantics of the Windows calls that the
// stored data files are written for.
class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;

  // The section's entries as "key=value\0..." with an extra NUL at the end.
  // Returns the bytes stored without the final NUL; size - 2 when the section
  // did not fit. A missing file or section gives an empty list.
  virtual uint32_t GetSection(const char* section, char* buffer, uint32_t size,
                              const char* file) = 0;

  // The key's value, or the default when the file, section or key is missing.
  // Returns the bytes stored without the NUL; size - 1 when it did not fit.
  virtual uint32_t GetString(const char* section, const char* key, const char* defaultText,
                             char* buffer, uint32_t size, const char* file) = 0;

  // Replaces or adds the key's record; a null value deletes it. Creates the
  // file and the section when missing. Returns false when nothing was written.
  virtual bool WriteString(const char* section, const char* key, const char* value,
                           const char* file) = 0;

  // Files found damaged since the last call (too large, or a line too long,
  // to be read safely), each once; they read as empty and writes leave them
  // untouched. The Windows calls judge their files themselves: none there.
  virtual std::vector<std::string> TakeDamagedFiles() { return {}; }
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<ProfileFiles> CreateSystemProfileFiles();

}  // namespace platform
