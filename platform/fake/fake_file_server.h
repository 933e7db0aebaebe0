#pragma once

#include <vector>

#include "platform/file_server.h"

namespace platform {

// A file server whose counters and lists a test scripts.
class FakeFileServer final : public FileServer {
 public:
  int64_t sent = 0;
  int64_t received = 0;
  uint32_t status = 0;  // what ReadCounters gives; the counts pass only with 0
  std::vector<OpenFile> openFiles;
  std::vector<Session> sessions;
  bool openFilesFail = false;
  bool sessionsFail = false;
  int sessionListings = 0;  // calls of ListSessions so far
  int statisticsReads = 0;  // calls of ReadCounters so far

  void SetByteCounters(int64_t sentBytes, int64_t receivedBytes) {
    sent = sentBytes;
    received = receivedBytes;
  }

  ServerCounters ReadCounters() override;
  bool ListOpenFiles(std::vector<OpenFile>* files) override;
  bool ListSessions(std::vector<Session>* out) override;
};

}  // namespace platform
