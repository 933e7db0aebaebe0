#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/profile_files.h"

// The profile files in texts. The calls' buffers grow here until the text
// fits, up to a bound; the rest of the agent never sees a buffer.
class ProfileText {
 public:
  explicit ProfileText(platform::ProfileFiles& files) : files_(files) {}

  // The key's value, or the default when the file, section or key is
  // missing; none when the value is too long for the largest buffer.
  std::optional<std::string> Read(const char* section, const char* key, const char* defaultText,
                                  const std::string& file);

  // The section's entries as "key=value", in file order; as many as the
  // largest block holds.
  std::vector<std::string> Entries(const char* section, const std::string& file);

  // Replaces or adds the key's record; false when nothing was written.
  bool Write(const char* section, const char* key, const std::string& value,
             const std::string& file);
  bool Delete(const char* section, const char* key, const std::string& file);

  // As ProfileFiles::TakeDamagedFiles.
  std::vector<std::string> TakeDamagedFiles() { return files_.TakeDamagedFiles(); }

 private:
  platform::ProfileFiles& files_;
};
