/*
 * Checks IniFileCache and the system ProfileFiles built on it. The cache must hand back the same
 * parsed document until the file changes on disk, even when the change keeps the file's size or
 * its old timestamps. Store writes text that a later Load returns without parsing, and the write
 * keeps the file's mode. Through SystemProfileFiles, a directory or an unwritable path must fail
 * without side effects, record text that would break the line format is refused, and garbage input
 * still reads and writes.
 */
#include "ini_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/profile_files.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::IniFileCache;

// The call falls back to "<default>" when the key is not found, and the result is cut to the
// 256-byte buffer.
std::string Read(platform::ProfileFiles& files, const std::string& file, const char* key) {
  char buffer[256];
  files.GetString("s", key, "<default>", buffer, sizeof buffer, file.c_str());
  return buffer;
}

TEST(IniFileCache, ParsesAgainOnlyWhenTheFileChanged) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  IniFileCache cache;
  auto first = cache.Load(file);
  auto second = cache.Load(file);
  // The second Load returns the same document as the first, and parseCount shows only one parse
  // happened.
  EXPECT_EQ(first, second);
  EXPECT_EQ(cache.parseCount(), 1u);

  // Another program replaces the file with one of the same size.
  WriteFileBytes(file + ".new", "[s]\r\nk=2\r\n");
  // The rename swaps in a new file of the same size, so the cache must see the change by some sign
  // other than the size.
  std::filesystem::rename(file + ".new", file);
  auto third = cache.Load(file);
  EXPECT_EQ(cache.parseCount(), 2u);
  EXPECT_NE(third->text, first->text);
}

TEST(IniFileCache, SeesAnInPlaceEditOfTheSameSize) {
  TempDirectory directory;
  std::string file = directory.Path("day.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  IniFileCache cache;
  cache.Load(file);
  // Both the access and the modification time are set to a fixed past instant, so the edit cannot
  // be detected by a newer modification time.
  struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
  WriteFileBytes(file, "[s]\r\nk=2\r\n");
  utimensat(AT_FDCWD, file.c_str(), past, 0);
  EXPECT_EQ(cache.Load(file)->text, "[s]\r\nk=2\r\n");
}

TEST(IniFileCache, OwnWritesNeedNoParseFromDisk) {
  TempDirectory directory;
  std::string file = directory.Path("hour.ini");
  IniFileCache cache;
  // Store creates the file here, and the following Load is served from the stored text with zero
  // parses.
  ASSERT_TRUE(cache.Store(file, "[s]\r\nk=1\r\n"));
  EXPECT_EQ(cache.Load(file)->text, "[s]\r\nk=1\r\n");
  EXPECT_EQ(cache.parseCount(), 0u);
}

TEST(IniFileCache, KeepsTheFileMode) {
  TempDirectory directory;
  std::string file = directory.Path("hour.ini");
  WriteFileBytes(file, "[s]\r\n");
  chmod(file.c_str(), 0640);
  IniFileCache cache;
  ASSERT_TRUE(cache.Store(file, "[s]\r\nk=1\r\n"));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Masking with 07777 compares only the permission bits, which must still be 0640 after the
  // rewrite.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ProfileFilesOnDisk, DirectoryInPlaceOfTheFileReadsAsDefaultAndIsNotReplaced) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  std::filesystem::create_directory(file);
  platform::ProfileFiles& files = platform::SystemProfileFiles();
  EXPECT_EQ(Read(files, file, "k"), "<default>");
  // The write must fail and leave the directory in place rather than putting a file there.
  EXPECT_FALSE(files.WriteString("s", "k", "1", file.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(ProfileFilesOnDisk, PathThatCannotBeWrittenFailsAndLeavesNoTrace) {
  TempDirectory directory;
  platform::ProfileFiles& files = platform::SystemProfileFiles();
  std::string below = directory.Path("missing/work.log");
  // The parent folder "missing" does not exist, so the write must fail.
  EXPECT_FALSE(files.WriteString("s", "k", "1", below.c_str()));

  std::string locked = directory.Path("locked");
  std::filesystem::create_directory(locked);
  std::string file = locked + "/work.log";
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  chmod(directory.path().c_str(), 0755);
  chmod(file.c_str(), 0666);
  // The file is writable while its folder is read-only, so the write must report failure, leave
  // the bytes unchanged and create no other entry in the folder.
  chmod(locked.c_str(), 0555);
  // Root ignores modes: try as an ordinary account.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root the child drops to uid 65534 so the modes apply; exit code 2 means it could not
    // switch.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // Exit code 0 means the write failed, which is the expected outcome; 1 means it claimed
    // success.
    _exit(files.WriteString("s", "k", "2", file.c_str()) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The folder's write bit is restored so the temporary directory can be removed afterwards.
  chmod(locked.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write claimed success";
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
  // Exactly one entry, work.log, may remain in the locked folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), {}), 1);
}

TEST(ProfileFilesOnDisk, UnsafeNamesAndValuesAreRefused) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  platform::ProfileFiles& files = platform::SystemProfileFiles();
  // A value holding a line break with a header after it, a key holding a newline, a section name
  // holding a bracket and a key holding '=' are each refused, and the file stays as written.
  EXPECT_FALSE(files.WriteString("s", "k", "2\r\n[other]\r\nx=1", file.c_str()));
  EXPECT_FALSE(files.WriteString("s", "k\nx", "2", file.c_str()));
  EXPECT_FALSE(files.WriteString("s]\n[t", "k", "2", file.c_str()));
  EXPECT_FALSE(files.WriteString("s", "a=b", "2", file.c_str()));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
}

TEST(ProfileFilesOnDisk, GarbageFilesReadWithoutHarm) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  std::string garbage;
  // Each byte is the top 8 bits of a 32-bit unsigned product, giving 100000 arbitrary bytes ahead
  // of the real section.
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>((i * 2654435761u) >> 24);
  // A key and a value of 100000 characters each come before k=ok in section s, which must still be
  // found.
  garbage += "\n[s]\n" + std::string(100000, 'y') + "=" + std::string(100000, 'z') + "\nk=ok\n";
  WriteFileBytes(file, garbage);
  platform::ProfileFiles& files = platform::SystemProfileFiles();
  EXPECT_EQ(Read(files, file, "k"), "ok");
  std::string buffer(4096, '#');
  // The section does not fit in the 4096-byte buffer, and the count reported is 4094, two less
  // than the buffer size.
  EXPECT_EQ(files.GetSection("s", buffer.data(), 4096, file.c_str()), 4094u);
  EXPECT_TRUE(files.WriteString("s", "k", "new", file.c_str()));
  EXPECT_EQ(Read(files, file, "k"), "new");
}

}  // namespace
