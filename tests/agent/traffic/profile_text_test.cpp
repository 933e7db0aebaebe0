#include "agent/traffic/profile_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_profile_files.h"

namespace {

using platform::FakeProfileFiles;

std::string Entries(size_t bytes) {
  // "kNNNN=vvv..." entries until the list has at least that many bytes.
  std::string list;
  for (int i = 0; list.size() < bytes; ++i)
    list += "k" + std::to_string(i) + "=" + "0123456789" + '\0';
  return list;
}

FakeProfileFiles::Section SectionOf(const std::string& list) {
  FakeProfileFiles::Section section;
  for (size_t at = 0; at < list.size();) {
    std::string entry(list.c_str() + at);
    size_t equals = entry.find('=');
    section.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    at += entry.size() + 1;
  }
  return section;
}

// The entries of a list as the adapter gives them.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> entries;
  for (size_t at = 0; at < list.size(); at += entries.back().size() + 1)
    entries.emplace_back(list.c_str() + at);
  return entries;
}

TEST(ProfileTextEntries, GrowsTheBlockUntilTheSectionFits) {
  struct Case {
    size_t bytes;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {100, {4096}},
      {5000, {4096, 65536}},
      {70000, {4096, 65536, 1048576}},
  };
  for (const Case& c : cases) {
    FakeProfileFiles files;
    std::string list = Entries(c.bytes);
    files.files["f"]["s"] = SectionOf(list);
    std::vector<std::string> entries = ProfileText(files).Entries("s", "f");
    EXPECT_EQ(files.requestedSizes, c.sizes) << c.bytes;
    EXPECT_EQ(entries, Split(list)) << c.bytes;
  }
}

TEST(ProfileTextEntries, GivesWhatTheLargestBlockHoldsWhenNothingFits) {
  FakeProfileFiles files;
  std::vector<std::string> all = Split(Entries(1100000));
  files.files["f"]["s"] = SectionOf(Entries(1100000));
  std::vector<std::string> entries = ProfileText(files).Entries("s", "f");
  EXPECT_EQ(files.requestedSizes, (std::vector<uint32_t>{4096, 65536, 1048576}));
  ASSERT_FALSE(entries.empty());
  size_t bytes = 0;
  for (const std::string& entry : entries) bytes += entry.size() + 1;
  EXPECT_LE(bytes, 1048575u) << "within the block, before its final NUL";
  EXPECT_GT(bytes, 1048575u - all.back().size() - 1) << "the block is used";
  entries.pop_back();  // may be cut
  EXPECT_TRUE(std::equal(entries.begin(), entries.end(), all.begin()));
}

TEST(ProfileTextEntries, MissingSectionIsAnEmptyList) {
  FakeProfileFiles files;
  EXPECT_TRUE(ProfileText(files).Entries("s", "f").empty());
}

TEST(ProfileTextRead, GrowsTheBufferAndGivesNothingWhenNothingFits) {
  struct Case {
    size_t valueBytes;
    std::vector<uint32_t> sizes;
    bool read;
  } cases[] = {
      {254, {256}, true},
      {255, {256, 4096}, true},
      {4094, {256, 4096}, true},
      {4095, {256, 4096, 65536}, true},
      {65534, {256, 4096, 65536}, true},
      {65535, {256, 4096, 65536}, false},
  };
  for (const Case& c : cases) {
    FakeProfileFiles files;
    std::string value(c.valueBytes, 'v');
    files.files["f"]["s"] = {{"k", value}};
    std::optional<std::string> read = ProfileText(files).Read("s", "k", "", "f");
    EXPECT_EQ(files.requestedSizes, c.sizes) << c.valueBytes;
    EXPECT_EQ(read, c.read ? std::optional(value) : std::nullopt) << c.valueBytes;
  }
}

TEST(ProfileTextRead, MissingKeyGivesTheDefault) {
  FakeProfileFiles files;
  EXPECT_EQ(ProfileText(files).Read("s", "k", "0 0", "f"), "0 0");
}

TEST(ProfileTextWrite, WritesAndDeletesRecords) {
  FakeProfileFiles files;
  ProfileText text(files);
  EXPECT_TRUE(text.Write("s", "k", "1 2", "f"));
  EXPECT_TRUE(text.Write("s", "j", "", "f"));
  EXPECT_EQ(text.Entries("s", "f"), (std::vector<std::string>{"k=1 2", "j="}));
  EXPECT_TRUE(text.Delete("s", "k", "f"));
  EXPECT_EQ(text.Entries("s", "f"), (std::vector<std::string>{"j="}));
}

}  // namespace
