#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings/program_folder.h"
#include "common/event_log.h"
#include "log_buffer.h"
#include "log_file_set.h"
#include "platform/clock.h"
#include "platform/file_streams.h"
#include "platform/registry.h"

struct LogSettings {
  uint32_t payloadDumpYes = 0;  // held only; nothing acts on it
  uint32_t logYes = 1;
  uint32_t sizeLimit = 500000;
  // Lines about settings that were there but could not be used, logged once the log is open.
  std::vector<std::string> ignored;
};

// A smaller "log_size_limit" is raised to this, so that each file holds some
// dozens of entries instead of moving files on every one.
inline constexpr uint32_t kLogSizeLimitFloor = 4096;
// A larger one is lowered to this: the two files must not fill a disk.
inline constexpr uint32_t kLogSizeLimitCeiling = 100000000;

inline constexpr const char* kLogFileName1 = "QuorvelAgent.1.log";
inline constexpr const char* kLogFileName2 = "QuorvelAgent.2.log";

// The settings under the agent's key, the size limit kept between floor and ceiling.
LogSettings ReadLogSettings(platform::Registry& registry);

// The agent's time-stamped entries, in two files beside the program and in
// memory for the request port. Both agent threads write; one lock covers all.
class ActivityLog final : public EventLog {
 public:
  // Opens the files unless the settings turn logging off.
  ActivityLog(platform::Clock& clock, platform::FileStreams& files, const LogSettings& settings,
              const ProgramFolder& folder);
  ~ActivityLog() override;
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // After the last entry; entries made later are dropped.
  void Close();

  // One entry: "\nYYYY-MM-DD hh:mm:ss MS TEXT", MS the milliseconds since the
  // previous entry.
  void Log(std::string_view text) override;

  // Moves at most capacity - 1 bytes of unread text.
  void Read(char* area, size_t capacity);

  // Called, under the log's lock, whenever unread text waits; none: nobody listens.
  void OnTextWaiting(std::function<void()> listener);

  const LogSettings& settings() const { return settings_; }

 private:
  void Write(std::string_view text);

  platform::Clock& clock_;
  platform::FileStreams& streams_;
  const LogSettings settings_;
  std::recursive_mutex lock_;
  bool open_ = true;
  LogBuffer buffer_;
  LogFileSet files_;
  uint32_t previousTick_ = 0;
  std::function<void()> textWaiting_;
};
