// What a write in place left behind, found by the next read or write.
#include "profile_files/ini_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "nothing_to_replay.h"
#include "profile_files/ini_document.h"
#include "profile_files/ini_file_cache.h"
#include "profile_files/ini_snapshots.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::IniDocument;
using platform::posix::IniFileCache;
using platform::posix::IniTail;
using platform::posix::JournalFields;
using platform::posix::JournalPath;
using platform::posix::OsDurableFiles;

enum class Damage { kNone, kCutAfterHeader, kCutBeforeChecksum, kByteChanged, kOtherFile };

struct LeftCase {
  const char* name;
  Damage journal;
  int eighthsInPlace;  // of the new tail written over the file
  bool cut;            // the file cut to its new length
  bool throughWrite;   // found by a write rather than a read
};

const LeftCase kLeftCases[] = {
    {"journal cut after its header", Damage::kCutAfterHeader, 0, false, false},
    {"journal cut before its checksum", Damage::kCutBeforeChecksum, 0, false, false},
    {"journal with a changed byte", Damage::kByteChanged, 0, false, false},
    {"journal of another file of that name", Damage::kOtherFile, 0, false, false},
    {"journal complete, file untouched", Damage::kNone, 0, false, false},
    {"journal complete, file part written", Damage::kNone, 5, false, false},
    {"journal complete, file written but not cut", Damage::kNone, 8, false, false},
    {"journal complete, file written and cut", Damage::kNone, 8, true, false},
    {"torn journal found by a write", Damage::kCutBeforeChecksum, 0, false, true},
    {"complete journal found by a write", Damage::kNone, 3, false, true},
};

std::string Edited(const std::string& text, const char* key, const char* value) {
  IniDocument document(text);
  std::optional<platform::posix::IniSplice> splice = document.Edit("s", key, value);
  return std::string(text).replace(splice->offset, splice->removed, splice->inserted);
}

class JournalLeft : public testing::TestWithParam<LeftCase> {};

TEST_P(JournalLeft, CompletesAWholeJournalAndDropsAnyOther) {
  const LeftCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  std::string old = "[s]\r\n";
  for (int day = 0; day < 200; ++day)
    old += "d" + std::to_string(day) + "=" + std::string(60, 'a' + day % 26) + "\r\n";
  // The record shrinks, so the file gets shorter and its tail moves.
  std::string shrunk = Edited(old, "d100", "1");
  WriteFileBytes(file, old);

  size_t offset = old.find("d100=");
  IniTail tail{.offset = offset,
               .bytes = shrunk.substr(offset),
               .oldSize = old.size(),
               .newSize = shrunk.size()};
  // Another file of that name: a copy, which has an inode of its own.
  std::string madeFor = file;
  if (c.journal == Damage::kOtherFile) {
    madeFor = directory.Path("copy.ini");
    WriteFileBytes(madeFor, old);
  }
  OsDurableFiles disk;
  int madeForFd = open(madeFor.c_str(), O_RDONLY);
  ASSERT_TRUE(platform::posix::WriteJournal(disk, file, madeForFd, tail));
  close(madeForFd);
  std::string journal = JournalPath(file);
  size_t journalSize = std::filesystem::file_size(journal);
  if (c.journal == Damage::kCutAfterHeader) journalSize = 40;
  if (c.journal == Damage::kCutBeforeChecksum) --journalSize;
  ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(journalSize)), 0);
  if (c.journal == Damage::kByteChanged) {
    int fd = open(journal.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "#", 1, 60), 1);
    close(fd);
  }
  int fd = open(file.c_str(), O_WRONLY);
  size_t inPlace = tail.bytes.size() * c.eighthsInPlace / 8;
  ASSERT_EQ(pwrite(fd, tail.bytes.data(), inPlace, static_cast<off_t>(offset)),
            static_cast<ssize_t>(inPlace));
  if (c.cut) {
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(tail.newSize)), 0);
  }
  close(fd);

  std::string expected = c.journal == Damage::kNone ? shrunk : old;
  // A reader that may not write sees what recovery leaves, and changes neither file.
  std::string fileBefore = ReadFileBytes(file);
  std::string journalBefore = ReadFileBytes(journal);
  OsDurableFiles snapshotDisk;
  platform::posix::IniSnapshots snapshots(snapshotDisk);
  std::string seen;
  snapshots.Read(file, [&](const IniDocument& document) {
    EXPECT_TRUE(document.ReadLines(0, document.lines().size(), seen));
  });
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ReadFileBytes(file), fileBefore);
  EXPECT_EQ(ReadFileBytes(journal), journalBefore);

  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  if (c.throughWrite) {
    ASSERT_TRUE(cache.Write(file, "s", "d150", "2"));
    expected = Edited(expected, "d150", "2");
  }
  std::string read;
  cache.Read(file, [&](const IniDocument& document) {
    EXPECT_TRUE(document.ReadLines(0, document.lines().size(), read));
  });
  EXPECT_EQ(read, expected);
  EXPECT_EQ(ReadFileBytes(file), expected);
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, JournalLeft, testing::ValuesIn(kLeftCases), CaseName());

// A journal whose checksum holds but whose fields do not fit the file: made
// by hand, by a disk fault, or for the file as it was before an admin put a
// copy back in place (cp keeps the inode).
struct HostileCase {
  const char* name;
  bool format1;
  int64_t offsetShift;   // from the edited record's offset
  int64_t newSizeShift;  // from the new size
  int64_t oldSizeShift;  // from the old size
  bool prefixChanged;    // the checksum of the bytes before the offset is not theirs
  bool applies;
};

constexpr int64_t kFar = int64_t{3} << 30;

const HostileCase kHostileCases[] = {
    {"fields as written", false, 0, 0, 0, false, true},
    {"offset far past the end", false, kFar, kFar, kFar, false, false},
    {"offset just past the end", false, 3000, 3000, 3000, false, false},
    {"new size far past the bytes", false, 0, kFar, 0, false, false},
    {"new size short of the bytes", false, 0, -1, 0, false, false},
    {"old size other than the file's", false, 0, 0, 7, false, false},
    {"bytes before the offset not the file's", false, 0, 0, 0, true, false},
    {"format 1 as written", true, 0, 0, 0, false, true},
    {"format 1, offset past the end", true, 3000, 3000, 0, false, false},
    {"format 1, new size far past", true, 0, kFar, 0, false, false},
};

class JournalFieldsHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(JournalFieldsHostile, AppliesOnlyAJournalMadeForTheFileAsItIs) {
  const HostileCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  std::string old = "[s]\r\n";
  for (int day = 0; day < 100; ++day)
    old += "d" + std::to_string(day) + "=" + std::to_string(day) + "\r\n";
  std::string edited = Edited(old, "d50", "a longer value than before");
  WriteFileBytes(file, old);
  size_t offset = old.find("d50=");

  // The fields a write would have put there, each then shifted.
  OsDurableFiles disk;
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::posix::WriteJournal(disk, file, fd,
                                            {.offset = offset,
                                             .bytes = edited.substr(offset),
                                             .oldSize = old.size(),
                                             .newSize = edited.size()}));
  std::string written = ReadFileBytes(JournalPath(file));
  uint64_t prefix;
  memcpy(&prefix, written.data() + 48, sizeof prefix);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  JournalFields fields{.format1 = c.format1,
                       .inode = info.st_ino,
                       .oldSize = old.size() + c.oldSizeShift,
                       .offset = offset + c.offsetShift,
                       .newSize = edited.size() + c.newSizeShift,
                       .prefixChecksum = c.prefixChanged ? prefix + 1 : prefix};
  WriteFileBytes(JournalPath(file), platform::posix::EncodeJournal(fields, edited.substr(offset)));

  EXPECT_TRUE(platform::posix::RecoverJournal(disk, file, fd));
  close(fd);
  EXPECT_EQ(std::filesystem::file_size(file), (c.applies ? edited : old).size());
  EXPECT_EQ(ReadFileBytes(file), c.applies ? edited : old);
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, JournalFieldsHostile, testing::ValuesIn(kHostileCases), CaseName());

struct RestoredCase {
  const char* name;
  int daysKept;   // of the 300 days the file holds when the journal is made
  bool sameSize;  // the copy's last record padded to the file's length
};

const RestoredCase kRestoredCases[] = {
    {"copy of days ago", 200, false},
    {"copy of days ago of the same length", 200, true},
    {"copy from before the edited day", 120, false},
};

class JournalAfterRestore : public testing::TestWithParam<RestoredCase> {};

// A writer crashed with its journal complete; before the next start an admin
// copied an earlier file back in place. The journal is not the copy's.
TEST_P(JournalAfterRestore, KeepsTheCopyPutBackInPlace) {
  const RestoredCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  auto days = [](int count, int value) {
    std::string text = "[s]\r\n";
    for (int day = 0; day < count; ++day)
      text += "d" + std::to_string(day) + "=" + std::to_string(day * value) + "\r\n";
    return text;
  };
  std::string old = days(300, 7);
  std::string edited = Edited(old, "d150", "1 2 3 4 5 6 7 8");
  size_t offset = old.find("d150=");
  WriteFileBytes(file, old);
  OsDurableFiles disk;
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_TRUE(platform::posix::WriteJournal(disk, file, fd,
                                            {.offset = offset,
                                             .bytes = edited.substr(offset),
                                             .oldSize = old.size(),
                                             .newSize = edited.size()}));

  // The copy holds other values, as an earlier day's file does.
  std::string copy = days(c.daysKept, 5);
  if (c.sameSize) copy.insert(copy.size() - 2, old.size() - copy.size(), '0');
  WriteFileBytes(file, copy);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  ASSERT_EQ(c.sameSize, static_cast<size_t>(info.st_size) == old.size());

  EXPECT_TRUE(platform::posix::RecoverJournal(disk, file, fd));
  close(fd);
  EXPECT_EQ(ReadFileBytes(file), copy);
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, JournalAfterRestore, testing::ValuesIn(kRestoredCases), CaseName());

// A journal longer than any write makes is not read into memory.
TEST(JournalLeft, OneLargerThanAnyWriteIsDroppedUnread) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  std::string journal = JournalPath(file);
  WriteFileBytes(journal, std::string("QVJRNL2\n"));
  ASSERT_EQ(truncate(journal.c_str(), off_t{3} << 30), 0);
  OsDurableFiles disk;
  int fd = open(file.c_str(), O_RDWR);
  EXPECT_TRUE(platform::posix::RecoverJournal(disk, file, fd));
  close(fd);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
  EXPECT_LT(std::filesystem::file_size(journal), 65536u);
}

}  // namespace
