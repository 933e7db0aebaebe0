/*
 * Finds the line that starts with day and '=' and reads its integers into 48 slots. Missing slots
 * stay zero, extra numbers are dropped, and no such line gives nullopt.
 */
#include "support/day_file_record.h"

#include <regex>

#include "support/temp_directory.h"

std::optional<std::array<int64_t, 48>> DayRecord(const std::string& file, const std::string& day) {
  std::string text = ReadFileBytes(file);
  std::smatch record;
  if (!std::regex_search(text, record, std::regex("(^|\n)" + day + "=([^\r\n]*)")))
    return std::nullopt;
  std::array<int64_t, 48> slots{};
  std::string values = record[2];
  static const std::regex number(R"(-?\d+)");
  size_t slot = 0;
  for (std::sregex_iterator n(values.begin(), values.end(), number), end;
       n != end && slot < slots.size(); ++n)
    slots[slot++] = std::stoll(n->str());
  return slots;
}
