#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/file_server.h"

namespace platform {

// A file server whose counters and lists a test scripts.
class FakeFileServer final : public FileServer {
 public:
  int64_t sent = 0;
  int64_t received = 0;
  CounterRead result = CounterRead::kOk;  // the counts pass only with kOk
  uint32_t systemStatus = 0;
  uint64_t epoch = 0;
  // Counters that each ReadCounters gives before `sent` and `received`, in turn.
  std::vector<std::pair<int64_t, int64_t>> nextReads;
  std::vector<OpenFile> openFiles;
  std::vector<Session> sessions;
  bool openFilesFail = false;
  bool sessionsFail = false;
  int sessionListings = 0;   // calls of ListSessions so far
  int openFileListings = 0;  // calls of ListOpenFiles so far
  int statisticsReads = 0;   // calls of ReadCounters so far
  // What each TakePeerTraffic gives, in turn; an empty list once they are used up.
  std::vector<std::optional<std::vector<PeerTraffic>>> peerTraffic;
  size_t peerTrafficTaken = 0;

  void SetByteCounters(int64_t sentBytes, int64_t receivedBytes) {
    sent = sentBytes;
    received = receivedBytes;
  }

  std::string counterSource;

  ServerCounters ReadCounters() override;
  std::string CounterSource() const override { return counterSource; }
  std::optional<std::vector<OpenFile>> ListOpenFiles() override;
  std::optional<std::vector<Session>> ListSessions() override;
  std::optional<std::vector<PeerTraffic>> TakePeerTraffic() override;
};

}  // namespace platform
