// Reading and writing one record of a day file that holds ten years of days.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "platform/profile_files.h"
#include "profile_files/ini_document.h"
#include "support/temp_directory.h"

namespace {

constexpr int kDays = 3650;
constexpr const char* kSection = "RidiZorivoz_day";

std::string DayKey(int day) {
  int year = 2017 + day / 365;
  int dayOfYear = day % 365;
  char key[16];
  snprintf(key, sizeof key, "%4d-%02d-%02d", year, dayOfYear / 28 + 1, dayOfYear % 28 + 1);
  return key;
}

std::string TenYearDayFile() {
  std::string text = std::string("[") + kSection + "]\r\n";
  for (int day = 0; day < kDays; ++day) {
    text += DayKey(day) + "=";
    for (int i = 0; i < 48; ++i) text += std::to_string(987654321LL * (i + 1) + day) + " ";
    text += " __\r\n";
  }
  return text;
}

struct DayFile {
  TempDirectory directory;
  std::string path = directory.Path("RidiZorivoz.log");
  DayFile() { WriteFileBytes(path, TenYearDayFile()); }
};

void BM_ReadDayRecord(benchmark::State& state) {
  DayFile file;
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  std::string key = DayKey(kDays / 2);
  for (auto _ : state) {
    std::optional<std::string> value = files.ReadValue(kSection, key, file.path);
    benchmark::DoNotOptimize(value);
  }
  state.counters["file_bytes"] = static_cast<double>(ReadFileBytes(file.path).size());
}
BENCHMARK(BM_ReadDayRecord)->Unit(benchmark::kMicrosecond);

void BM_WriteDayRecord(benchmark::State& state) {
  DayFile file;
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  std::string key = DayKey(kDays - 1);
  long n = 0;
  for (auto _ : state) {
    std::string value = std::to_string(++n) + " 0  __";
    files.WriteValue(kSection, key, value, file.path);
  }
}
BENCHMARK(BM_WriteDayRecord)->Unit(benchmark::kMillisecond);

void BM_ParseDayFile(benchmark::State& state) {
  std::string text = TenYearDayFile();
  for (auto _ : state) benchmark::DoNotOptimize(platform::posix::IniDocument(text));
}
BENCHMARK(BM_ParseDayFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
