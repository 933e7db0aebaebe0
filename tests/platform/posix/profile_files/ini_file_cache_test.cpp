/*
 * Tests IniFileCache, which keeps a parsed IniDocument for each path, hands it to Read callbacks,
 * and applies each Write both to the file and to its kept copy; parseCount counts parses from
 * disk. The tests check that the cache parses again when another writer replaced or edited the
 * file, even at the same size and with old times. Its own writes need no parse. They also check
 * that new files get mode 0640 and existing modes stay, that kept descriptors are close-on-exec,
 * and that two processes writing keep each other's records. A large file is written in place while
 * the kept copy stays equal to a fresh parse. The last tests use the ProfileFiles from
 * CreateSystemProfileFiles against a directory, unwritable paths, unsafe names and garbage files.
 */
#include "profile_files/ini_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "nothing_to_replay.h"
#include "platform/profile_files.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::IniDocument;
using platform::posix::IniFileCache;

// The document is reached only inside the callback, so its text is copied out there.
std::string Loaded(IniFileCache& cache, const std::string& file) {
  std::string text;
  cache.Read(file, [&](const IniDocument& document) {
    EXPECT_TRUE(document.ReadLines(0, document.lines().size(), text));
  });
  return text;
}

// Returns the value part of the record line as ClassifyLine splits it, copied into a string;
// nullopt when the section or key is absent.
std::optional<std::string> Value(IniFileCache& cache, const std::string& file, const char* section,
                                 const char* key) {
  std::optional<std::string> value;
  cache.Read(file, [&](const IniDocument& document) {
    std::string line;
    if (document.LookUpRecord(section, key, line))
      value = std::string(platform::posix::ClassifyLine(line).value);
  });
  return value;
}

// "<default>" marks a missing value so results compare as plain strings.
std::string Read(platform::ProfileFiles& files, const std::string& file, const char* key) {
  return files.ReadValue("s", key, file).value_or("<default>");
}

TEST(IniFileCache, ParsesAgainOnlyWhenTheFileChanged) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nk=1\r\n");
  // Served from the kept copy: the parse count stays at 1.
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nk=1\r\n");
  EXPECT_EQ(cache.parseCount(), 1u);

  // Another program replaces the file with one of the same size.
  WriteFileBytes(file + ".new", "[s]\r\nk=2\r\n");
  // The rename puts a new file of the same length (k=1 to k=2) at the path, so the change cannot
  // be seen from the size.
  std::filesystem::rename(file + ".new", file);
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nk=2\r\n");
  EXPECT_EQ(cache.parseCount(), 2u);
}

TEST(IniFileCache, SeesAnInPlaceEditOfTheSameSize) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  Loaded(cache, file);
  struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
  WriteFileBytes(file, "[s]\r\nk=2\r\n");
  // The time is set back after the same-size edit, so a check for a newer modification time alone
  // would miss the edit.
  utimensat(AT_FDCWD, file.c_str(), past, 0);
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nk=2\r\n");
}

TEST(IniFileCache, OwnWritesNeedNoParseFromDisk) {
  TempDirectory directory;
  std::string file = directory.Path("hour.ini");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  // The file does not exist yet; Write creates it with the section and record.
  ASSERT_TRUE(cache.Write(file, "s", "k", "1"));
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nk=1\r\n");
  ASSERT_TRUE(cache.Write(file, "s", "k", "22"));
  ASSERT_TRUE(cache.Write(file, "s", "j", "3"));
  // nullopt deletes k, leaving j as the only record of s.
  ASSERT_TRUE(cache.Write(file, "s", "k", std::nullopt));
  ASSERT_TRUE(cache.Write(file, "t", "x", "4"));
  const char* expected = "[s]\r\nj=3\r\n[t]\r\nx=4\r\n";
  EXPECT_EQ(Loaded(cache, file), expected);
  EXPECT_EQ(ReadFileBytes(file), expected);
  // Every read here came from the copy built by the writes; nothing was parsed from disk.
  EXPECT_EQ(cache.parseCount(), 0u);
}

TEST(IniFileCache, MakesNewFilesPrivateWhateverTheUmask) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  // With the umask cleared, the exact 0640 below can only come from the cache itself.
  mode_t previous = umask(0);
  bool written = cache.Write(file, "s", "k", "1");
  umask(previous);
  ASSERT_TRUE(written);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(IniFileCache, KeepsTheFileMode) {
  TempDirectory directory;
  std::string file = directory.Path("hour.ini");
  WriteFileBytes(file, "[s]\r\n");
  // Set before the write and checked after it, along with the new content.
  chmod(file.c_str(), 0640);
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  ASSERT_TRUE(cache.Write(file, "s", "k", "1"));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
}

TEST(IniFileCache, ChangesByAnotherWriterBetweenOurWritesAreKept) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\na=1\r\nb=1\r\n");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  // This first write loads the file into the cache; another writer then changes b behind the
  // cache's back.
  ASSERT_TRUE(cache.Write(file, "s", "a", "2"));

  // Edited in place to the same size, its times set back.
  WriteFileBytes(file, "[s]\r\na=2\r\nb=9\r\n");
  struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
  utimensat(AT_FDCWD, file.c_str(), past, 0);
  // Writing a=3 onto the outside edit must keep b=9.
  ASSERT_TRUE(cache.Write(file, "s", "a", "3"));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\na=3\r\nb=9\r\n");

  // Replaced by a file of other lines.
  WriteFileBytes(file + ".new", "[s]\r\nc=7\r\na=3\r\n");
  std::filesystem::rename(file + ".new", file);
  // The replacement has other lines in another order; only c changes.
  ASSERT_TRUE(cache.Write(file, "s", "c", "8"));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nc=8\r\na=3\r\n");
  EXPECT_EQ(Loaded(cache, file), "[s]\r\nc=8\r\na=3\r\n");
  // Three parses: the first write, after the in-place edit, and after the replacement.
  EXPECT_EQ(cache.parseCount(), 3u);
}

TEST(IniFileCache, KeptDescriptorsAreClosedForChildPrograms) {
  TempDirectory directory;
  std::string read = directory.Path("read.ini");
  std::string written = directory.Path("written.ini");
  WriteFileBytes(read, "[s]\r\nk=1\r\n");
  WriteFileBytes(written, "[s]\r\nk=1\r\n");
  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  Loaded(cache, read);
  ASSERT_TRUE(cache.Write(written, "s", "k", "2"));
  int kept = 0;
  // Walks this process's open descriptors and keeps those whose link target is one of the two
  // files; each must be close-on-exec so a started child program does not inherit it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || (target != read && target != written)) continue;
    ++kept;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
  }
  // One descriptor kept for the file read and one for the file written.
  EXPECT_EQ(kept, 2);
}

// Each write changes the record's length, so the other's record moves.
std::string WriterValue(int n) { return std::to_string(n) + std::string(n % 7, '+'); }

TEST(IniFileCache, WritersInTwoProcessesKeepEachOthersRecords) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\na=0\r\nb=0\r\n");
  constexpr int kWrites = 300;
  pid_t writers[2];
  // Each child writes only its own key 300 times. The final file holds both last values only if no
  // write was based on a copy holding the other writer's older record.
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      platform::posix::OsDurableFiles cacheDisk;
      IniFileCache cache(cacheDisk);
      for (int n = 1; n <= kWrites; ++n)
        if (!cache.Write(file, "s", w == 0 ? "a" : "b", WriterValue(n))) _exit(1);
      _exit(0);
    }
  }
  for (pid_t writer : writers) {
    // Starting at -1 makes a writer that was never forked count as a failure.
    int status = -1;
    if (writer > 0) waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string last = WriterValue(kWrites);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\na=" + last + "\r\nb=" + last + "\r\n");
}

// A large file with one record changed in its middle.
struct LargeEditCase {
  const char* name;
  const char* key;
  std::optional<std::string> value;
};

// 2020-01-1500 also appears in [t], so the edit must reach only section s; 2030-01-01 is absent
// and is added, and 2020-01-2999 is the last record of s.
const LargeEditCase kLargeEditCases[] = {
    {"grows", "2020-01-1500", std::string(900, '7')},
    {"shrinks", "2020-01-1500", "1"},
    {"keeps its length", "2020-01-1500", "9999999999999 9999"},
    {"is added", "2030-01-01", "5 6"},
    {"is deleted", "2020-01-1500", std::nullopt},
    {"last is replaced", "2020-01-2999", "8"},
};

class IniFileCacheLarge : public testing::TestWithParam<LargeEditCase> {};

TEST_P(IniFileCacheLarge, WritesInPlaceAndKeepsTheCopyTrue) {
  const LargeEditCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  // 3000 day records, then a blank line and [t], give a file large enough that the change sits far
  // from both ends.
  std::string before = "; years of days\r\n[s]\r\n";
  for (int day = 0; day < 3000; ++day)
    before += "2020-01-" + std::to_string(day) + "=" + std::to_string(1234567890123LL + day) + " " +
              std::to_string(day) + "\r\n";
  before += "\r\n[t]\r\n2020-01-1500=other\r\n";
  WriteFileBytes(file, before);
  struct stat original;
  ASSERT_EQ(stat(file.c_str(), &original), 0);

  platform::posix::OsDurableFiles cacheDisk;
  IniFileCache cache(cacheDisk);
  Loaded(cache, file);
  // The section is passed as "S", yet the expected text changes section s: section names match
  // without regard to case.
  ASSERT_TRUE(cache.Write(file, "S", c.key,
                          c.value ? std::optional<std::string_view>(*c.value) : std::nullopt));

  // Builds the expected text by hand. The first "\r\n" plus key plus "=" found lies in s, since s
  // comes before t; a deletion removes that line with its line break.
  std::string line = std::string(c.key) + "=";
  std::string after = before;
  size_t found = after.find("\r\n" + line);
  if (found == std::string::npos) {
    // +2 lands at the start of the blank line, so a new record goes after the last record of s and
    // before the blank line.
    after.insert(after.find("\r\n\r\n[t]") + 2, line + *c.value + "\r\n");
  } else {
    size_t at = found + 2;
    size_t end = after.find("\r\n", at);
    if (c.value)
      after.replace(at, end - at, line + *c.value);
    else
      after.erase(at, end + 2 - at);
  }
  EXPECT_EQ(ReadFileBytes(file), after);
  struct stat written;
  ASSERT_EQ(stat(file.c_str(), &written), 0);
  // The same inode shows the file was written in place, not replaced by a new file renamed over
  // it.
  EXPECT_EQ(written.st_ino, original.st_ino) << "the file was replaced, not written in place";

  // The copy kept and updated answers as a fresh parse of the file does.
  platform::posix::OsDurableFiles freshDisk;
  IniFileCache fresh(freshDisk);
  // The first and last records, the records beside the edited one, the edited key and the added
  // key: a wrong shift in the kept index shows first near the change.
  const char* keys[] = {"2020-01-0",    "2020-01-1499", c.key,
                        "2020-01-1501", "2020-01-2999", "2030-01-01"};
  for (const char* section : {"s", "t"})
    for (const char* key : keys)
      EXPECT_EQ(Value(cache, file, section, key), Value(fresh, file, section, key))
          << section << " " << key;
  // The kept line list must equal the one a fresh parse of the written file gives.
  cache.Read(file, [&](const IniDocument& kept) {
    fresh.Read(file, [&](const IniDocument& parsed) { EXPECT_EQ(kept.lines(), parsed.lines()); });
  });
  EXPECT_EQ(Loaded(cache, file), after);
  // The only parse is the load before the write; the write and all later reads used the kept copy.
  EXPECT_EQ(cache.parseCount(), 1u);
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, IniFileCacheLarge, testing::ValuesIn(kLargeEditCases), CaseName());

TEST(ProfileFilesOnDisk, DirectoryInPlaceOfTheFileReadsAsDefaultAndIsNotReplaced) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  // A directory at the file's path: reads give the default, the write fails, and the directory
  // stays.
  std::filesystem::create_directory(file);
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  EXPECT_EQ(Read(files, file, "k"), "<default>");
  EXPECT_FALSE(files.WriteValue("s", "k", "1", file));
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(ProfileFilesOnDisk, PathThatCannotBeWrittenFailsAndLeavesNoTrace) {
  TempDirectory directory;
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  // The parent directory does not exist, so the write must fail.
  std::string below = directory.Path("missing/work.log");
  EXPECT_FALSE(files.WriteValue("s", "k", "1", below));

  std::string locked = directory.Path("locked");
  std::filesystem::create_directory(locked);
  std::string file = locked + "/work.log";
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  chmod(directory.path().c_str(), 0755);
  chmod(file.c_str(), 0666);
  // The file itself is writable, but nothing can be added to or renamed in its directory.
  chmod(locked.c_str(), 0555);
  // Root ignores modes: try as an ordinary account.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 0 means the write failed as expected, 1 that it claimed success, and 2 that the
    // account could not be switched.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(files.WriteValue("s", "k", "2", file) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Restored before any ASSERT can leave the test.
  chmod(locked.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write claimed success";
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
  // The file is unchanged and no other file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), {}), 1);
}

TEST(ProfileFilesOnDisk, UnsafeNamesAndValuesAreRefused) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  // Each call puts a line break, a bracket or an equals sign into a value, key or section, which
  // would add or move records; every one is refused and the file stays as it was.
  EXPECT_FALSE(files.WriteValue("s", "k", "2\r\n[other]\r\nx=1", file));
  EXPECT_FALSE(files.WriteValue("s", "k\nx", "2", file));
  EXPECT_FALSE(files.WriteValue("s]\n[t", "k", "2", file));
  EXPECT_FALSE(files.WriteValue("s", "a=b", "2", file));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
}

TEST(ProfileFilesOnDisk, GarbageFilesReadWithoutHarm) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  std::string garbage;
  // 100000 bytes from a fixed formula, followed by a valid section holding one record with a
  // 100000-byte key and value, and k=ok.
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>((i * 2654435761u) >> 24);
  garbage += "\n[s]\n" + std::string(100000, 'y') + "=" + std::string(100000, 'z') + "\nk=ok\n";
  WriteFileBytes(file, garbage);
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  EXPECT_EQ(Read(files, file, "k"), "ok");
  // The long record comes back whole, in file order, before k.
  EXPECT_EQ(files.ReadSection("s", file),
            (std::vector<platform::ProfileEntry>{
                {std::string(100000, 'y'), std::string(100000, 'z')}, {"k", "ok"}}));
  // The garbage before the section does not stop a write.
  EXPECT_TRUE(files.WriteValue("s", "k", "new", file));
  EXPECT_EQ(Read(files, file, "k"), "new");
}

}  // namespace
