#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/profile_files.h"

// Tells after each write how it went, and counts the reads.
class WatchedProfileFiles final : public platform::ProfileFiles {
 public:
  WatchedProfileFiles(platform::ProfileFiles& files, std::function<void(bool)> written)
      : files_(files), written_(std::move(written)) {}

  uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file) override {
    ++reads;
    return files_.GetSection(section, buffer, size, file);
  }
  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override {
    ++reads;
    return files_.GetString(section, key, defaultText, buffer, size, file);
  }
  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override {
    bool written = files_.WriteString(section, key, value, file);
    written_(written);
    return written;
  }

  int reads = 0;

 private:
  platform::ProfileFiles& files_;
  std::function<void(bool)> written_;
};
