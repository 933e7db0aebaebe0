#include "agent/traffic/profile_text.h"

#include <gtest/gtest.h>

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

TEST(ReadProfileSection, GrowsTheBlockUntilTheSectionFits) {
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
    HeapText block = ReadProfileSection(files, "s", "f");
    ASSERT_TRUE(block);
    EXPECT_EQ(files.requestedSizes, c.sizes) << c.bytes;
    EXPECT_EQ(std::string(block.get(), list.size() + 1), list + '\0');
  }
}

TEST(ReadProfileSection, ReturnsTheLargestBlockCutWhenNothingFits) {
  FakeProfileFiles files;
  files.files["f"]["s"] = SectionOf(Entries(1100000));
  HeapText block = ReadProfileSection(files, "s", "f");
  ASSERT_TRUE(block);
  EXPECT_EQ(files.requestedSizes, (std::vector<uint32_t>{4096, 65536, 1048576}));
  EXPECT_EQ(block[1048575], '\0');
  EXPECT_EQ(block[1048574], '\0');
}

TEST(ReadProfileSection, MissingSectionIsAnEmptyList) {
  FakeProfileFiles files;
  HeapText block = ReadProfileSection(files, "s", "f");
  ASSERT_TRUE(block);
  EXPECT_EQ(block[0], '\0');
}

TEST(ReadProfileString, GrowsTheBufferAndLeavesTheDestinationWhenNothingFits) {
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
    std::string destination = "before";
    ReadProfileString(files, "s", "k", "", destination, "f");
    EXPECT_EQ(files.requestedSizes, c.sizes) << c.valueBytes;
    EXPECT_EQ(destination, c.read ? value : "before") << c.valueBytes;
  }
}

TEST(ReadProfileString, MissingKeyGivesTheDefault) {
  FakeProfileFiles files;
  std::string destination = "before";
  ReadProfileString(files, "s", "k", "0 0", destination, "f");
  EXPECT_EQ(destination, "0 0");
}

}  // namespace
