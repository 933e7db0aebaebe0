#include "agent/service/file_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_profile_files.h"
#include "fake_registry.h"
#include "support/temp_directory.h"

namespace {

using platform::FakeProfileFiles;
using platform::FakeRegistry;
using platform::RegistryRoot;

TEST(ModuleDirectory, IsTheDirectoryOfThisProgramAndEndsInASeparator) {
  const std::string& directory = ModuleDirectory();
  ASSERT_FALSE(directory.empty());
  char last = directory.back();
  EXPECT_TRUE(last == '/' || last == '\\') << directory;
  EXPECT_TRUE(FileExists(directory.c_str()));
  EXPECT_EQ(&ModuleDirectory(), &directory);
}

TEST(ModulePath, JoinsDirectoryAndNameWithoutLimit) {
  std::string name(1000, 'n');
  EXPECT_EQ(ModulePath(name.c_str()), ModuleDirectory() + name);
}

TEST(ModulePathToBuffer, CutsTheNameToTheBufferAndTerminates) {
  const std::string& directory = ModuleDirectory();
  struct Case {
    size_t room;  // bytes beyond the directory
    std::string expectedName;
  } cases[] = {{10, "QuorvelAg"}, {1, ""}, {20, "QuorvelAgent.1.log"}};
  for (const Case& c : cases) {
    size_t size = directory.size() + c.room;
    std::vector<char> buffer(size + 4, '#');
    EXPECT_EQ(ModulePathToBuffer(buffer.data(), size, "QuorvelAgent.1.log"), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), directory + c.expectedName);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  }
}

TEST(ModulePathToBuffer, CutsTheDirectoryWhenItAloneDoesNotFit) {
  char buffer[4] = {'#', '#', '#', '#'};
  ModulePathToBuffer(buffer, 3, "x");
  EXPECT_EQ(std::string(buffer), ModuleDirectory().substr(0, 2));
}

TEST(FileExists, TellsFilesAndDirectoriesFromNothing) {
  TempDirectory directory;
  WriteFileBytes(directory.Path("present"), "x");
  EXPECT_TRUE(FileExists(directory.Path("present").c_str()));
  EXPECT_TRUE(FileExists(directory.path().string().c_str()));
  EXPECT_FALSE(FileExists(directory.Path("absent").c_str()));
  EXPECT_FALSE(FileExists(directory.Path("absent/below").c_str()));
}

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

TEST(ReadRegistryDword, ReadsFourBytesOrGivesTheDefault) {
  const char* key = "SOFTWARE\\Halvarden\\Quorvel\\agent";
  FakeRegistry registry;
  registry.SetDword(key, "log_size_limit", 123456);
  registry.SetDword(key, "big", 0xFFFFFFFFu);
  registry.SetString(key, "one", "1");
  registry.SetString(key, "long", "12345");
  struct Case {
    const char* name;
    uint32_t expected;
  } cases[] = {
      {"log_size_limit", 123456},
      {"big", 0xFFFFFFFFu},
      {"one", '1'},  // two bytes: the rest reads as zero
      {"long", 77},  // longer than four bytes
      {"absent", 77},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadRegistryDword(registry, RegistryRoot::LocalMachine, key, c.name, 77), c.expected)
        << c.name;
}

TEST(ReadRegistryDword, KeyThatCannotBeOpenedGivesTheDefault) {
  FakeRegistry registry;
  registry.SetDword("k", "v", 1);
  registry.openStatus = 5;
  EXPECT_EQ(ReadRegistryDword(registry, RegistryRoot::LocalMachine, "k", "v", 500000), 500000u);
}

}  // namespace
