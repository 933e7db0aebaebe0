#pragma once

#include <string>

#include "fake_file_streams.h"
#include "fake_registry.h"
#include "platform/clock.h"

// Everything the activity log holds in memory, taken out of it.
std::string DrainLog();

// The activity log started on fake files while it lives; `clock` must outlive it.
class FakeLog {
 public:
  explicit FakeLog(platform::Clock& clock);
  ~FakeLog();
  FakeLog(const FakeLog&) = delete;
  FakeLog& operator=(const FakeLog&) = delete;

  platform::FakeFileStreams files;
  platform::FakeRegistry registry;
};
