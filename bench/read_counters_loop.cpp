// Reads the system file server's counters N times (argument 1), for counting
// the instructions of one read: run it under callgrind twice with different N
// and divide the difference. QUORVEL_SMB_CONF names the smb.conf.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file_server.h"

int main(int argc, char** argv) {
  long reads = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  std::unique_ptr<platform::FileServer> server = platform::CreateSystemFileServer();
  platform::ServerCounters counters;
  for (long read = 0; read < reads; ++read) counters = server->ReadCounters();
  std::printf("result %d sent %lld received %lld source %s\n", static_cast<int>(counters.result),
              static_cast<long long>(counters.sent), static_cast<long long>(counters.received),
              server->CounterSource().c_str());
  return counters.result == platform::CounterRead::kOk ? 0 : 1;
}
