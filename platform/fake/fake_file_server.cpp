/*
 * Hands out scripted counters and lists, counting each call so a test can check how often the code
 * under test polls.
 */
#include "fake_file_server.h"

#include <tuple>

namespace platform {

ServerCounters FakeFileServer::ReadCounters() {
  ++statisticsReads;
  ServerCounters counters{result, sent, received, epoch, systemStatus};
  // A failed read reports zero bytes, whatever is scripted, and leaves nextReads untouched, so
  // queued pairs wait for the next kOk read.
  if (result != CounterRead::kOk) {
    counters.sent = counters.received = 0;
  } else if (!nextReads.empty()) {
    std::tie(counters.sent, counters.received) = nextReads.front();
    nextReads.erase(nextReads.begin());
  }
  return counters;
}

std::optional<std::vector<OpenFile>> FakeFileServer::ListOpenFiles() {
  ++openFileListings;
  if (openFilesFail) return std::nullopt;
  return openFiles;
}

std::optional<std::vector<Session>> FakeFileServer::ListSessions() {
  ++sessionListings;
  if (sessionsFail) return std::nullopt;
  return sessions;
}

std::optional<std::vector<PeerTraffic>> FakeFileServer::TakePeerTraffic() {
  // Past the end of peerTraffic the result is an empty list, not nullopt, so callers see no
  // traffic rather than a failure.
  if (peerTrafficTaken >= peerTraffic.size()) return std::vector<PeerTraffic>{};
  return peerTraffic[peerTrafficTaken++];
}

}  // namespace platform
