#include "traffic_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "common/civil_date.h"
#include "text/ascii.h"

namespace {

constexpr int kDaysInWeek = 7;

// Bounds of what the agent reads, as it always has: a longer value is no
// record it wrote and reads as none; the prune walks the records that a
// mebibyte of "key=value" texts, each with a NUL, holds, the last one cut, so
// a foreign file of many records loses them a mebibyte's worth an hour.
constexpr size_t kLongestValue = 65534;
constexpr size_t kHourWalkBytes = size_t{1} << 20;

std::string DayKeyOf(int year, int month, int day) {
  char key[64];
  std::snprintf(key, sizeof key, "%4d-%02d-%02d", year, month, day);
  return key;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using text::FoldCase;
using text::IsDigit;

// One integer of a formatted read: white space, an optional sign, digits. A
// number beyond 64 bits is no value the agent writes, so it counts as damage
// and the read stops there.
bool ReadInteger(std::string_view text, size_t& position, int64_t& value) {
  size_t at = position;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size() || !IsDigit(text[at])) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  position = at;
  return true;
}

// Reads up to count integers into values; returns how many were read.
int ReadIntegers(std::string_view text, int64_t* values, int count) {
  size_t position = 0;
  int read = 0;
  while (read < count && ReadInteger(text, position, values[read])) ++read;
  return read;
}

void AppendInteger(std::string& text, int64_t value) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Case folds ASCII letters only: keys are digits, and the profile layer folds
// names the same way.
bool SortsBefore(std::string_view text, std::string_view bound) {
  size_t common = std::min(text.size(), bound.size());
  for (size_t i = 0; i < common; ++i) {
    auto a = static_cast<unsigned char>(FoldCase(text[i]));
    auto b = static_cast<unsigned char>(FoldCase(bound[i]));
    if (a != b) return a < b;
  }
  return text.size() < bound.size();
}

// The record's value as the profile calls give it; empty when it has none,
// or one too long to be ours.
std::string_view ValueText(const platform::ProfileEntry& entry) {
  if (!entry.value || entry.value->size() > kLongestValue) return {};
  return *entry.value;
}

}  // namespace

TrafficPair SumOfDay(const DayValues& values) {
  TrafficPair total;
  for (int i = 0; i < kDayValueCount; i += 2) total = total + TrafficPair{values[i], values[i + 1]};
  return total;
}

TrafficStore::TrafficStore(platform::ProfileFiles& files, platform::Clock& clock,
                           std::string dayFile, std::string hourFile, EventLog& log)
    : files_(files),
      clock_(clock),
      dayFile_(std::move(dayFile)),
      hourFile_(std::move(hourFile)),
      log_(log) {}

// Steps the local date rather than the time by 86,400 s: a day of a
// daylight-saving change has 23 or 25 hours, and near midnight such a step
// lands a day off.
std::string TrafficStore::DayKey(int64_t calendarTime, int daysBack) const {
  platform::LocalTime local = clock_.ToLocalTime(calendarTime);
  CivilDate date = CivilFromDays(DaysFromCivil(local.year, local.month, local.day) - daysBack);
  return DayKeyOf(date.year, date.month, date.day);
}

std::string TrafficStore::HourKey(int64_t calendarTime) const {
  platform::LocalTime local = clock_.ToLocalTime(calendarTime);
  char key[64];
  std::snprintf(key, sizeof key, "%4d-%02d-%02d %02d", local.year, local.month, local.day,
                local.hour);
  return key;
}

std::string TrafficStore::RecordText(const char* section, const std::string& key,
                                     const std::string& file) const {
  std::optional<std::string> value = files_.ReadValue(section, key, file);
  if (!value || value->size() > kLongestValue) return {};
  return std::move(*value);
}

TrafficPair TrafficStore::HourRecord(const std::string& hourKey) const {
  std::string text = RecordText(kHourSection, hourKey, hourFile_);
  int64_t values[2] = {0, 0};
  ReadIntegers(text, values, 2);
  return {values[0], values[1]};
}

DayValues TrafficStore::DayValuesOf(const std::string& dayKey) const {
  return FindDayValues(dayKey).value_or(DayValues{});
}

std::optional<DayValues> TrafficStore::FindDayValues(const std::string& dayKey) const {
  std::string text = RecordText(kDaySection, dayKey, dayFile_);
  if (text.empty()) return std::nullopt;
  DayValues values{};
  ReadIntegers(text, values.data(), kDayValueCount);
  return values;
}

TrafficPair TrafficStore::DaySum(const std::string& dayKey) const {
  return SumOfDay(DayValuesOf(dayKey));
}

std::vector<DayRecord> TrafficStore::DayRecords() const {
  std::vector<DayRecord> records;
  for (const platform::ProfileEntry& entry : files_.ReadSection(kDaySection, dayFile_)) {
    std::string_view text = ValueText(entry);
    if (text.empty()) continue;
    DayRecord record{entry.key, {}};
    ReadIntegers(text, record.values.data(), kDayValueCount);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<HourRecordEntry> TrafficStore::HourRecords() const {
  std::vector<HourRecordEntry> records;
  for (const platform::ProfileEntry& entry : files_.ReadSection(kHourSection, hourFile_)) {
    int64_t values[2] = {0, 0};
    ReadIntegers(ValueText(entry), values, 2);
    records.push_back({entry.key, {values[0], values[1]}});
  }
  return records;
}

TrafficPair TrafficStore::MonthSum(int64_t calendarTime, int monthsBack) const {
  platform::LocalTime local = clock_.ToLocalTime(calendarTime);
  int months = local.year * 12 + local.month - 1 - monthsBack;
  // Days the month lacks have no record and add zero.
  TrafficPair total;
  for (int day = 1; day <= 31; ++day)
    total = total + DaySum(DayKeyOf(months / 12, months % 12 + 1, day));
  return total;
}

TrafficPair TrafficStore::WeekSum(int64_t calendarTime, int weeksBack) const {
  // Steps the local date rather than the time by 86,400 s: across a 23- or
  // 25-hour day of a daylight-saving change, that would skip one day and
  // count another twice.
  platform::LocalTime local = clock_.ToLocalTime(calendarTime);
  int64_t sunday = DaysFromCivil(local.year, local.month, local.day) - local.weekday -
                   int64_t{kDaysInWeek} * weeksBack;
  TrafficPair total;
  for (int k = 0; k < kDaysInWeek; ++k) {
    CivilDate date = CivilFromDays(sunday + k);
    total = total + DaySum(DayKeyOf(date.year, date.month, date.day));
  }
  return total;
}

void TrafficStore::WriteHour(const std::string& hourKey, TrafficPair traffic) const {
  std::string text;
  AppendInteger(text, traffic.sent);
  text += ' ';
  AppendInteger(text, traffic.received);
  WriteRecord(kHourSection, hourKey, text, hourFile_);
}

void TrafficStore::WriteDaySlot(const std::string& dayKey, int hourSlot,
                                TrafficPair traffic) const {
  // A local hour is always in range; this only keeps the array safe.
  if (hourSlot < 0 || hourSlot >= kDayValueCount / 2) return;
  DayValues values = DayValuesOf(dayKey);
  values[2 * hourSlot] = traffic.sent;
  values[2 * hourSlot + 1] = traffic.received;
  std::string text;
  for (int i = 0; i <= 2 * hourSlot + 1; ++i) {
    AppendInteger(text, values[i]);
    text += ' ';
  }
  text += " __";
  WriteRecord(kDaySection, dayKey, text, dayFile_);
}

void TrafficStore::PruneHours(const std::string& boundKey) const {
  // The entries are a copy, so deleting records does not disturb the walk.
  size_t left = kHourWalkBytes;
  for (const platform::ProfileEntry& entry : files_.ReadSection(kHourSection, hourFile_)) {
    if (left <= 2) break;
    std::string text = entry.value ? entry.key + "=" + *entry.value : entry.key;
    text.resize(std::min(text.size(), left - 2));
    left -= text.size() + 1;
    if (!SortsBefore(text, boundKey)) continue;
    // A text without "=" is a key on its own.
    WriteRecord(kHourSection, text.substr(0, text.find('=')), std::nullopt, hourFile_);
  }
}

// A file the profile layer refuses as damaged is worth one entry for the admin.
void TrafficStore::WriteRecord(const char* section, const std::string& key,
                               std::optional<std::string_view> value,
                               const std::string& file) const {
  files_.WriteValue(section, key, value, file);
  for (const std::string& damaged : files_.TakeDamagedFiles())
    log_.Log("data file damaged, left untouched: " + damaged);
}
