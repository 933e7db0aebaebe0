#include "fake_file_server.h"

#include <tuple>

namespace platform {

ServerCounters FakeFileServer::ReadCounters() {
  ++statisticsReads;
  ServerCounters counters{result, sent, received, epoch, systemStatus};
  if (result != CounterRead::kOk) {
    counters.sent = counters.received = 0;
  } else if (!nextReads.empty()) {
    std::tie(counters.sent, counters.received) = nextReads.front();
    nextReads.erase(nextReads.begin());
  }
  return counters;
}

bool FakeFileServer::ListOpenFiles(std::vector<OpenFile>* files) {
  ++openFileListings;
  if (openFilesFail) return false;
  *files = openFiles;
  return true;
}

bool FakeFileServer::ListSessions(std::vector<Session>* out) {
  ++sessionListings;
  if (sessionsFail) return false;
  *out = sessions;
  return true;
}

std::optional<std::vector<PeerTraffic>> FakeFileServer::TakePeerTraffic() {
  if (peerTrafficTaken >= peerTraffic.size()) return std::nullopt;
  return peerTraffic[peerTrafficTaken++];
}

}  // namespace platform
