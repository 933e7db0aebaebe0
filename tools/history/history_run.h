#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_streams.h"
#include "platform/http_client.h"
#include "platform/profile_files.h"

// What the command reads through: profile files that are never written, the
// file streams only to tell a file missing or unreadable, the clock for
// today's date, the HTTP client for the agent's pages.
struct HistoryPlatform {
  platform::ProfileFiles& profileFiles;
  platform::FileStreams& fileStreams;
  platform::Clock& clock;
  platform::HttpClient& httpClient;
};

// What the command prints and its exit status.
struct HistoryOutcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the command on its arguments (the program's name left out);
// defaultDirectory, ending in a path separator, holds the data files unless
// --dir names another.
HistoryOutcome RunHistory(const std::vector<std::string>& arguments,
                          const std::string& defaultDirectory, HistoryPlatform& platform);
