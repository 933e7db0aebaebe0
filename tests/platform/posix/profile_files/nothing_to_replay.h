#pragma once

#include <gtest/gtest.h>

#include <string>

#include "profile_files/ini_document.h"
#include "profile_files/ini_file_cache.h"
#include "support/temp_directory.h"

// The file as a fresh start of the agent reads it through the profile layer.
inline std::string ReadThroughFreshCache(const std::string& file) {
  platform::posix::OsDurableFiles disk;
  platform::posix::IniFileCache cache(disk);
  std::string text;
  cache.Read(file, [&](const platform::posix::IniDocument& document) {
    EXPECT_TRUE(document.ReadLines(0, document.lines().size(), text));
  });
  return text;
}

// No journal is left that a later read would apply again: another program
// that rewrites every byte of the file in place keeps its bytes. Leaves the
// file so rewritten.
inline void ExpectNothingLeftToReplay(const std::string& file) {
  std::string rewritten(ReadFileBytes(file).size(), '#');
  rewritten += "\n";
  WriteFileBytes(file, rewritten);
  EXPECT_EQ(ReadThroughFreshCache(file), rewritten) << "a journal was applied again";
}
