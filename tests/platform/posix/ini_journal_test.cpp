// What a write in place left behind, found by the next read or write.
#include "ini_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ini_document.h"
#include "ini_file_cache.h"
#include "nothing_to_replay.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::IniDocument;
using platform::posix::IniFileCache;
using platform::posix::IniTail;
using platform::posix::JournalPath;

// Each kind names a change made to the journal file after WriteJournal has written it whole.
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

// Applies the single splice that IniDocument::Edit returns for setting key in section s; the edit
// is assumed to produce one.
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
  // 200 records of "dN=" plus 60 letters and CRLF put d100 in the middle, with a long tail after
  // it that has to move.
  for (int day = 0; day < 200; ++day)
    old += "d" + std::to_string(day) + "=" + std::string(60, 'a' + day % 26) + "\r\n";
  // The record shrinks, so the file gets shorter and its tail moves.
  std::string shrunk = Edited(old, "d100", "1");
  WriteFileBytes(file, old);

  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The tail starts at the d100 record, and everything after that point differs between old and
  // shrunk.
  size_t offset = old.find("d100=");
  // The tail holds the bytes to write at offset and the length to cut the file to afterwards.
  IniTail tail{.offset = offset, .bytes = shrunk.substr(offset), .newSize = shrunk.size()};
  // For kOtherFile the journal records an inode one off from the file's, so it describes some
  // other file of that name.
  ino_t inode = c.journal == Damage::kOtherFile ? info.st_ino + 1 : info.st_ino;
  ASSERT_TRUE(platform::posix::WriteJournal(file, inode, tail));
  std::string journal = JournalPath(file);
  size_t journalSize = std::filesystem::file_size(journal);
  // Keeping 40 bytes stands for a journal cut after its header, and dropping one byte stands for a
  // journal cut just before its checksum.
  if (c.journal == Damage::kCutAfterHeader) journalSize = 40;
  if (c.journal == Damage::kCutBeforeChecksum) --journalSize;
  ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(journalSize)), 0);
  if (c.journal == Damage::kByteChanged) {
    int fd = open(journal.c_str(), O_WRONLY);
    // Overwrites the byte at offset 60 with '#', which damages the journal body without changing
    // its length.
    ASSERT_EQ(pwrite(fd, "#", 1, 60), 1);
    close(fd);
  }
  int fd = open(file.c_str(), O_WRONLY);
  // Writes part of the tail, as a write interrupted partway would. For example, a 1600-byte tail
  // at 5 eighths writes 1000 bytes, and at 8 eighths the file keeps its old length unless cut is
  // also set.
  size_t inPlace = tail.bytes.size() * c.eighthsInPlace / 8;
  ASSERT_EQ(pwrite(fd, tail.bytes.data(), inPlace, static_cast<off_t>(offset)),
            static_cast<ssize_t>(inPlace));
  if (c.cut) {
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(tail.newSize)), 0);
  }
  close(fd);

  // Only a whole journal for this inode is replayed to give shrunk; a damaged or foreign one is
  // dropped, and in those cases the file was never touched, so it still reads as old.
  std::string expected = c.journal == Damage::kNone ? shrunk : old;
  IniFileCache cache;
  if (c.throughWrite) {
    // The write must first settle whatever journal it finds, then apply its own edit of d150 on
    // top of that result.
    ASSERT_TRUE(cache.Write(file, "s", "d150", "2"));
    expected = Edited(expected, "d150", "2");
  }
  std::string read;
  cache.Read(file, [&](const IniDocument& document) {
    // Gathers every line of the document the cache now holds, for comparison with the expected
    // text.
    EXPECT_TRUE(document.ReadLines(0, document.lines().size(), read));
  });
  EXPECT_EQ(read, expected);
  EXPECT_EQ(ReadFileBytes(file), expected);
  // Both the cache and the disk must hold the expected text, and the journal must be gone.
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, JournalLeft, testing::ValuesIn(kLeftCases), CaseName());

}  // namespace
