// The open-file and session lists of a busy server, built on the sampling
// thread: the report's text from the file server's lists, and on Linux the
// lists from smbstatus's JSON. Targets: 50,000 opens well under a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/traffic/report_lines.h"
#include "file_server/lists/samba_lists.h"
#include "file_server/lists/samba_status.h"

namespace {

std::u16string Wide(const std::string& text) { return {text.begin(), text.end()}; }

std::string FilePath(int i) {
  return "/srv/projects/department-" + std::to_string(i % 37) + "/archive/report-" +
         std::to_string(i) + ".xlsx";
}

std::string UserName(int i) { return "user" + std::to_string(i % 500); }

void BM_OpenFileList(benchmark::State& state) {
  std::vector<platform::OpenFile> files;
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) files.push_back({Wide(FilePath(i)), Wide(UserName(i))});
  for (auto _ : state) benchmark::DoNotOptimize(OpenFilesText(files));
  state.SetLabel("target: 50,000 opens well under 1 s");
}
BENCHMARK(BM_OpenFileList)
    ->ArgName("opens")
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

// Every session active within a second: one pass of the widening idle limit.
void BM_SessionList(benchmark::State& state) {
  std::vector<platform::Session> sessions;
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) sessions.push_back({Wide(UserName(i)), 0});
  for (auto _ : state) benchmark::DoNotOptimize(SessionsText(sessions));
}
BENCHMARK(BM_SessionList)->ArgName("sessions")->Arg(50'000)->Unit(benchmark::kMillisecond);

// smbstatus -j with one open per file, each by its own session's process.
std::string StatusJson(int opens) {
  std::string json = R"({"sessions": {)";
  for (int i = 0; i < opens; ++i) {
    json += (i ? "," : "") + std::string("\"") + std::to_string(i + 1) +
            R"(": {"server_id": {"pid": ")" + std::to_string(1000 + i) + R"("}, "username": ")" +
            UserName(i) + R"(", "hostname": "ipv4:127.0.0.1:)" + std::to_string(20000 + i % 40000) +
            R"("})";
  }
  json += R"(}, "open_files": {)";
  for (int i = 0; i < opens; ++i) {
    json += (i ? "," : "") + std::string("\"") + FilePath(i) +
            R"(": {"opens": {"x": {"server_id": {"pid": ")" + std::to_string(1000 + i) +
            R"("}, "uid": 1000}}})";
  }
  return json + "}}";
}

void BM_SambaOpenFiles(benchmark::State& state) {
  const std::string json = StatusJson(static_cast<int>(state.range(0)));
  size_t listed = 0;
  for (auto _ : state) {
    std::optional<platform::posix::SambaStatus> status = platform::posix::ParseStatusJson(json);
    std::vector<platform::OpenFile> files =
        platform::posix::BuildOpenFiles(*status, [](uint32_t uid) { return std::to_string(uid); });
    listed = files.size();
    benchmark::DoNotOptimize(files.data());
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_SambaOpenFiles)->ArgName("opens")->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
