// Answers questions about the traffic the agent kept in its data files.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "history_run.h"
#include "platform/http_client.h"
#include "platform/program_files.h"

namespace {

// The agent answers in milliseconds; a host that does not is given up on.
constexpr int64_t kTimeoutMilliseconds = 5000;
// A reply of the agent's is far smaller: a request's year of days is some 300 kB.
constexpr size_t kMaxBodyBytes = 16 << 20;

// Where the Linux package keeps the agent's files; on Windows the agent's
// own folder, where this program is installed beside it.
std::string DefaultDirectory() {
#ifdef _WIN32
  return platform::ProgramDirectory();
#else
  return "/opt/quorvel/";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::unique_ptr<platform::ProfileFiles> profileFiles = platform::CreateReadOnlyProfileFiles();
  std::unique_ptr<platform::FileStreams> fileStreams = platform::CreateSystemFileStreams();
  std::unique_ptr<platform::Clock> clock = platform::CreateSystemClock();
  std::unique_ptr<platform::HttpClient> httpClient =
      platform::CreateHttpClient(kTimeoutMilliseconds, kMaxBodyBytes);
  HistoryPlatform platform{*profileFiles, *fileStreams, *clock, *httpClient};
  HistoryOutcome outcome = RunHistory(arguments, DefaultDirectory(), platform);
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.status;
}
