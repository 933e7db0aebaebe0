#include "history_fixture.h"

#include <utility>

namespace {

// A day record of these hours' sent and received bytes, as the agent writes it.
std::string DayText(const std::vector<std::pair<int64_t, int64_t>>& hours) {
  std::string text;
  for (const auto& [sent, received] : hours)
    text += std::to_string(sent) + " " + std::to_string(received) + " ";
  return text + " __";
}

}  // namespace

HistoryFixture::HistoryFixture() {
  const std::string dayFile = std::string(kDirectory) + "RidiZorivoz.log";
  const std::string hourFile = std::string(kDirectory) + "work.log";
  fileStreams.files[dayFile] = {};
  fileStreams.files[hourFile] = {};
  const std::string peerFile = std::string(kDirectory) + "users.log";
  fileStreams.files[peerFile] = {};
  profileFiles.files[peerFile]["days"] = {
      {"2026-10-25", "alice,1000,10 bob%0Aevil,5,5|10.0.0.7,1005,15"},
      {"2026-10-26", "alice,2000,0 carol,9000,9|10.0.0.7,2000,0 10.0.0.9,9000,9"},
  };
  profileFiles.files[dayFile]["RidiZorivoz_day"] = {
      {"2025-12-30", DayText({{1000, 10}, {2000, 20}})},
      {"2025-12-31", DayText({{0, 0}, {0, 0}, {0, 0}, {4'000'000'000, 500'000'000}})},
      {"2026-01-01", DayText({{123'456'789, 0}})},
      {"2026-03-28", DayText({{10'000, 1}, {10'000, 1}, {10'000, 1}, {10'000, 1}})},
      // 02:00 does not happen: its slot stays 0.
      {"2026-03-29", DayText({{10'000, 1}, {10'000, 1}, {0, 0}, {10'000, 1}})},
      {"2026-10-24", DayText({{20'000, 2}, {20'000, 2}, {20'000, 2}})},
      // 02:00 comes twice and counts once, doubled.
      {"2026-10-25", DayText({{20'000, 2}, {20'000, 2}, {40'000, 4}})},
      {"2026-10-26",
       DayText({{999, 1}, {1000, 0}, {0, 0}, {5'000'000'000'000, 7'000'000'000'000}})},
  };
  profileFiles.files[hourFile]["RidiZorivoz_hour"] = {
      {"2026-10-26 03", "5000000000000 7000000000000"},
      {"2026-10-26 04", "64 0"},
  };
}

HistoryOutcome HistoryFixture::Run(const std::vector<std::string>& arguments, int year, int month,
                                   int day) {
  clock.utc.now = platform::UtcTime(year, month, day, 11, 0, 0);
  HistoryPlatform platform{profileFiles, fileStreams, clock, httpClient};
  return RunHistory(arguments, kDirectory, platform);
}
