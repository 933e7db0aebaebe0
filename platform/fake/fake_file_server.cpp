#include "fake_file_server.h"

namespace platform {

ServerCounters FakeFileServer::ReadCounters() {
  ++statisticsReads;
  if (status != 0) return {status, 0, 0};
  return {0, sent, received};
}

bool FakeFileServer::ListOpenFiles(std::vector<OpenFile>* files) {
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

}  // namespace platform
