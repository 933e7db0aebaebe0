/*
 * Parses and formats calendar dates as day numbers since 1970-01-01, and checks a query's from and
 * to dates as an inclusive range of at most kMostDaysPerRequest days.
 */
#include "date_range.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "common/civil_date.h"
#include "text/ascii.h"

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 9999;

using text::IsDigit;

int Number(std::string_view digits) {
  int value = 0;
  // The caller has already checked that every character is a digit.
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<int64_t> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(text[i])) return std::nullopt;
  int year = Number(text.substr(0, 4));
  int month = Number(text.substr(5, 2));
  int day = Number(text.substr(8, 2));
  // Four digits cap the year at 9999. The month's last day is checked by the round trip below.
  if (year < kFirstYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  int64_t days = DaysFromCivil(year, month, day);
  // A day past the month's end comes back as another date.
  CivilDate date = CivilFromDays(days);
  // Example: 2023-02-30 comes back as 2023-03-02, so it is refused.
  if (date.month != month || date.day != day) return std::nullopt;
  return days;
}

platform::Result<DateRange, std::string> ParseDateRange(
    const std::map<std::string, std::string>& query) {
  auto from = query.find("from");
  auto to = query.find("to");
  // Both keys must be present; other keys are ignored.
  if (from == query.end() || to == query.end())
    return std::string("from and to are both needed, as dates YYYY-MM-DD");
  std::optional<int64_t> first = ParseDate(from->second);
  std::optional<int64_t> last = ParseDate(to->second);
  if (!first || !last) {
    return "from and to must be dates YYYY-MM-DD from " + std::to_string(kFirstYear) +
           "-01-01 to " + std::to_string(kLastYear) + "-12-31";
  }
  if (*last < *first) return std::string("to comes before from");
  // Both ends count: 2024-01-01 to 2024-12-31 is 366 days and passes, and one day more is refused.
  if (*last - *first + 1 > kMostDaysPerRequest)
    return "at most " + std::to_string(kMostDaysPerRequest) + " days per request";
  return DateRange{*first, *last};
}

std::string DateText(int64_t days) {
  CivilDate date = CivilFromDays(days);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}
