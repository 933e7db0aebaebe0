// The day record of the day file: any value reads without harm, the sums are
// those of what was read, and what was read is what a write then stores.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "fuzz_check.h"
#include "support/recording_log.h"

namespace {

// The sections of the stored files.
constexpr const char* kDaySection = "RidiZorivoz_day";
constexpr const char* kHourSection = "RidiZorivoz_hour";
constexpr const char* kDayFile = "day";
constexpr const char* kDayKey = "2026-12-07";
constexpr size_t kLongestValue = 65535;

DayValues ReadBack(const TrafficStore& store) { return store.DayValuesOf(kDayKey); }

std::string StoredText(platform::FakeProfileFiles& files) {
  for (const auto& [key, value] : files.files[kDayFile][kDaySection])
    if (key == kDayKey) return value;
  return {};
}

// The record as a C formatted read of 64-bit integers takes it: up to the
// first that is missing or out of range. Longer values than the agent reads
// read as no record.
DayValues ReferenceRead(const std::string& value) {
  DayValues values{};
  if (value.size() >= kLongestValue) return values;
  const char* at = value.c_str();
  for (int64_t& slot : values) {
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(at, &end, 10);
    if (end == at || errno == ERANGE) break;
    slot = number;
    at = end;
  }
  return values;
}

int64_t Wrapped(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  int hourSlot = input.ConsumeIntegralInRange(0, kDayValueCount / 2 - 1);
  TrafficPair written{input.ConsumeIntegral<int64_t>(), input.ConsumeIntegral<int64_t>()};
  std::string value = input.ConsumeRemainingBytesAsString();

  platform::FakeProfileFiles files;
  platform::FakeClock clock;
  RecordingLog log;
  TrafficStore store{files, clock, kDayFile, "hour", log};
  // Stored as it is, NUL bytes and all: the reader gets the value's length.
  files.files[kDayFile][kDaySection].emplace_back(kDayKey, value);

  DayValues read = ReadBack(store);
  FUZZ_CHECK(read == ReferenceRead(value));
  TrafficPair sum = store.DaySum(kDayKey);
  TrafficPair expected;
  for (int i = 0; i < kDayValueCount; i += 2) {
    expected.sent = Wrapped(expected.sent, read[i]);
    expected.received = Wrapped(expected.received, read[i + 1]);
  }
  FUZZ_CHECK(sum.sent == expected.sent && sum.received == expected.received);
  // The hour record is read the same way, two integers of it.
  files.files["hour"][kHourSection].emplace_back(kDayKey, value);
  TrafficPair hour = store.HourRecord(kDayKey);
  FUZZ_CHECK(hour.sent == read[0] && hour.received == read[1]);

  // Written back whole, the record reads as it did, and its text is the
  // writer's own: writing it once more changes nothing.
  store.WriteDaySlot(kDayKey, kDayValueCount / 2 - 1, {read[46], read[47]});
  FUZZ_CHECK(ReadBack(store) == read);
  std::string canonical = StoredText(files);
  store.WriteDaySlot(kDayKey, kDayValueCount / 2 - 1, {read[46], read[47]});
  FUZZ_CHECK(StoredText(files) == canonical);

  // One slot written: the earlier slots stay, the later ones are dropped.
  DayValues after = read;
  after[2 * hourSlot] = written.sent;
  after[2 * hourSlot + 1] = written.received;
  std::fill(after.begin() + 2 * hourSlot + 2, after.end(), 0);
  store.WriteDaySlot(kDayKey, hourSlot, written);
  FUZZ_CHECK(ReadBack(store) == after);
  return 0;
}
