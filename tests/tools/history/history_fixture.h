#pragma once

#include <string>
#include <vector>

#include "fake_file_streams.h"
#include "fake_http_client.h"
#include "fake_profile_files.h"
#include "fake_zone_clock.h"
#include "history/history_run.h"

// The data files of an agent in Central Europe: a year end, the 23-hour day
// of 29 March 2026 (no 02 hour) and the 25-hour day of 25 October 2026 (its
// 02 hour twice, in one slot), the hour file holding 26 October; users and
// clients on 25 and 26 October, one user's name holding a line break.
class HistoryFixture {
 public:
  HistoryFixture();

  // Runs the command at local noon of the date, on the fixture's directory.
  HistoryOutcome Run(const std::vector<std::string>& arguments, int year = 2026, int month = 12,
                     int day = 14);

  static constexpr const char* kDirectory = "/data/";

  platform::FakeProfileFiles profileFiles;
  platform::FakeFileStreams fileStreams;
  platform::FakeZoneClock clock{3600, platform::CentralEurope2026()};
  platform::FakeHttpClient httpClient;
};
