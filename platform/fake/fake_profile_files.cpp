/*
 * Keeps profile entries per file and per section in nested maps, each section an ordered list of
 * key and value pairs. Reads and writes both find their section through Entries and bump their own
 * counter.
 */
#include "fake_profile_files.h"

#include <algorithm>

namespace platform {

FakeProfileFiles::Section& FakeProfileFiles::Entries(std::string_view section,
                                                     std::string_view file) {
  // operator[] creates the file and section when absent, so even a read of an unknown section
  // leaves an empty one in files.
  return files[std::string(file)][std::string(section)];
}

std::vector<ProfileEntry> FakeProfileFiles::ReadSection(std::string_view section,
                                                        std::string_view file) {
  ++reads;
  std::vector<ProfileEntry> entries;
  for (const auto& [key, value] : Entries(section, file)) entries.push_back({key, value});
  return entries;
}

std::optional<std::string> FakeProfileFiles::ReadValue(std::string_view section,
                                                       std::string_view key,
                                                       std::string_view file) {
  ++reads;
  std::optional<std::string> found;
  // The last match wins over the first, so with duplicate keys set directly in files the later
  // entry is read.
  for (const auto& [name, value] : Entries(section, file))
    if (name == key) found = value;
  return found;
}

bool FakeProfileFiles::WriteValue(std::string_view section, std::string_view key,
                                  std::optional<std::string_view> value, std::string_view file) {
  ++writes;
  Section& entries = Entries(section, file);
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
  // A null value deletes the entry with that key, a present one replaces it in place and keeps its
  // position, and a new key goes last; the result is always true.
  if (!value) {
    if (found != entries.end()) entries.erase(found);
  } else if (found != entries.end()) {
    found->second = *value;
  } else {
    entries.emplace_back(key, *value);
  }
  return true;
}

}  // namespace platform
