#pragma once

#include <vector>

#include "platform/file_server.h"

namespace platform {

// A file server whose counters and lists a test scripts.
class FakeFileServer final : public FileServer {
 public:
  STAT_SERVER_0 statistics{};
  uint32_t status = 0;  // what ReadStatistics returns; the counters pass only with 0
  std::vector<OpenFile> openFiles;
  std::vector<Session> sessions;
  bool openFilesFail = false;
  bool sessionsFail = false;
  int sessionListings = 0;  // calls of ListSessions so far
  int statisticsReads = 0;  // calls of ReadStatistics so far

  // Sets the byte counters, split into their 32-bit halves.
  void SetByteCounters(int64_t sent, int64_t received);

  uint32_t ReadStatistics(STAT_SERVER_0* out) override;
  bool ListOpenFiles(std::vector<OpenFile>* files) override;
  bool ListSessions(std::vector<Session>* out) override;
};

}  // namespace platform
