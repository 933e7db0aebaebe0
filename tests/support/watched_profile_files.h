#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile_files.h"

// Tells after each write how it went, and counts the reads.
class WatchedProfileFiles final : public platform::ProfileFiles {
 public:
  WatchedProfileFiles(platform::ProfileFiles& files, std::function<void(bool)> written)
      : files_(files), written_(std::move(written)) {}

  std::vector<platform::ProfileEntry> ReadSection(std::string_view section,
                                                  std::string_view file) override {
    ++reads;
    return files_.ReadSection(section, file);
  }
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                       std::string_view file) override {
    ++reads;
    return files_.ReadValue(section, key, file);
  }
  bool WriteValue(std::string_view section, std::string_view key,
                  std::optional<std::string_view> value, std::string_view file) override {
    bool written = files_.WriteValue(section, key, value, file);
    written_(written);
    return written;
  }

  int reads = 0;

 private:
  platform::ProfileFiles& files_;
  std::function<void(bool)> written_;
};
