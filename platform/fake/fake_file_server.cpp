#include "fake_file_server.h"

namespace platform {

void FakeFileServer::SetByteCounters(int64_t sent, int64_t received) {
  auto s = static_cast<uint64_t>(sent);
  auto r = static_cast<uint64_t>(received);
  statistics.sts0_bytessent_low = static_cast<uint32_t>(s);
  statistics.sts0_bytessent_high = static_cast<uint32_t>(s >> 32);
  statistics.sts0_bytesrcvd_low = static_cast<uint32_t>(r);
  statistics.sts0_bytesrcvd_high = static_cast<uint32_t>(r >> 32);
}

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
