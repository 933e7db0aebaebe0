#include "traffic_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "agent/traffic/profile_text.h"
#include "common/civil_date.h"
#include "text/ascii.h"

namespace {

constexpr int kDaysInWeek = 7;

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

// The write's result is ignored as the Windows agent ignores it, but a file
// the profile layer refuses as damaged is worth one entry for the admin.
// A null value deletes the record.
void WriteRecord(const TrafficStore& store, const char* section, const char* key,
                 const std::string* value, const std::string& file) {
  ProfileText text(*store.files);
  if (value)
    text.Write(section, key, *value, file);
  else
    text.Delete(section, key, file);
  for (const std::string& damaged : text.TakeDamagedFiles())
    store.log->Log("data file damaged, left untouched: " + damaged);
}

}  // namespace

// Steps the local date rather than the time by 86,400 s: a day of a
// daylight-saving change has 23 or 25 hours, and near midnight such a step
// lands a day off.
std::string FormatDayKey(const TrafficStore& store, int64_t calendarTime, int daysBack) {
  platform::LocalTime local = store.clock->ToLocalTime(calendarTime);
  CivilDate date = CivilFromDays(DaysFromCivil(local.year, local.month, local.day) - daysBack);
  return DayKeyOf(date.year, date.month, date.day);
}

std::string FormatHourKey(const TrafficStore& store, int64_t calendarTime) {
  platform::LocalTime local = store.clock->ToLocalTime(calendarTime);
  char key[64];
  std::snprintf(key, sizeof key, "%4d-%02d-%02d %02d", local.year, local.month, local.day,
                local.hour);
  return key;
}

DayValues ReadDayValues(const TrafficStore& store, const char* section, const std::string& dayKey) {
  std::string text =
      ProfileText(*store.files).Read(section, dayKey.c_str(), "", store.dayFile).value_or("");
  DayValues values{};
  ReadIntegers(text, values.data(), kDayValueCount);
  return values;
}

std::optional<DayValues> FindDayValues(const TrafficStore& store, const char* section,
                                       const std::string& dayKey) {
  std::string text =
      ProfileText(*store.files).Read(section, dayKey.c_str(), "", store.dayFile).value_or("");
  if (text.empty()) return std::nullopt;
  DayValues values{};
  ReadIntegers(text, values.data(), kDayValueCount);
  return values;
}

TrafficPair SumDay(const TrafficStore& store, const char* section, const std::string& dayKey) {
  DayValues values = ReadDayValues(store, section, dayKey);
  TrafficPair total;
  for (int i = 0; i < kDayValueCount; i += 2) total = total + TrafficPair{values[i], values[i + 1]};
  return total;
}

TrafficPair SumMonth(const TrafficStore& store, int year, int month) {
  // Days the month lacks have no record and add zero.
  TrafficPair total;
  for (int day = 1; day <= 31; ++day)
    total = total + SumDay(store, kDaySection, DayKeyOf(year, month, day));
  return total;
}

TrafficPair SumWeek(const TrafficStore& store, int64_t calendarTime, int weeksBack) {
  // Steps the local date rather than the time by 86,400 s: across a 23- or
  // 25-hour day of a daylight-saving change, that would skip one day and
  // count another twice.
  platform::LocalTime local = store.clock->ToLocalTime(calendarTime);
  int64_t sunday = DaysFromCivil(local.year, local.month, local.day) - local.weekday -
                   int64_t{kDaysInWeek} * weeksBack;
  TrafficPair total;
  for (int k = 0; k < kDaysInWeek; ++k) {
    CivilDate date = CivilFromDays(sunday + k);
    total = total + SumDay(store, kDaySection, DayKeyOf(date.year, date.month, date.day));
  }
  return total;
}

void WriteDaySlot(const TrafficStore& store, const char* section, const std::string& dayKey,
                  int hourSlot, TrafficPair traffic) {
  // A local hour is always in range; this only keeps the array safe.
  if (hourSlot < 0 || hourSlot >= kDayValueCount / 2) return;
  DayValues values = ReadDayValues(store, section, dayKey);
  values[2 * hourSlot] = traffic.sent;
  values[2 * hourSlot + 1] = traffic.received;
  std::string text;
  for (int i = 0; i <= 2 * hourSlot + 1; ++i) {
    AppendInteger(text, values[i]);
    text += ' ';
  }
  text += " __";
  WriteRecord(store, section, dayKey.c_str(), &text, store.dayFile);
}

TrafficPair ReadHourRecord(const TrafficStore& store, const char* section,
                           const std::string& hourKey) {
  std::string text =
      ProfileText(*store.files).Read(section, hourKey.c_str(), "0 0", store.hourFile).value_or("");
  int64_t values[2] = {0, 0};
  ReadIntegers(text, values, 2);
  return {values[0], values[1]};
}

void WriteHourRecord(const TrafficStore& store, const char* section, const std::string& hourKey,
                     TrafficPair traffic) {
  std::string text;
  AppendInteger(text, traffic.sent);
  text += ' ';
  AppendInteger(text, traffic.received);
  WriteRecord(store, section, hourKey.c_str(), &text, store.hourFile);
}

void PruneHourRecords(const TrafficStore& store, const char* section, const std::string& boundKey) {
  // The entries are a copy, so deleting records does not disturb the walk.
  for (const std::string& entry : ProfileText(*store.files).Entries(section, store.hourFile)) {
    if (!SortsBefore(entry, boundKey)) continue;
    // An entry without "=" is a key on its own.
    std::string key = entry.substr(0, entry.find('='));
    WriteRecord(store, section, key.c_str(), nullptr, store.hourFile);
  }
}
