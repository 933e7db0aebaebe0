#include "fake_file_server.h"

namespace platform {

uint32_t FakeFileServer::ReadStatistics(STAT_SERVER_0* out) {
  ++statisticsReads;
  if (status == 0) *out = statistics;
  return status;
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
