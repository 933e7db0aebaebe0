// Whether a database still holds the bytes noted, over files made with libtdb.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_server/read_only_tdb.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using profile_files::WriteTdb;

TEST(TdbBytesWatch, SameBytesOfTheSameFileOnly) {
  TempDirectory dir;
  std::string first = dir.Path("first.tdb"), second = dir.Path("second.tdb");
  ASSERT_TRUE(WriteTdb(first, {{"key", "one"}}));
  ASSERT_TRUE(WriteTdb(second, {{"key", "one"}}));
  TdbBytesWatch watch;
  EXPECT_FALSE(watch.Unchanged(first)) << "nothing noted yet";
  watch.NoteIfStill(first);
  EXPECT_TRUE(watch.Unchanged(first));
  EXPECT_TRUE(watch.Unchanged(first)) << "a reading does not forget";
  EXPECT_FALSE(watch.Unchanged(second)) << "equal bytes of another file";

  EXPECT_FALSE(watch.Unchanged(first)) << "after another file, until noted again";
  watch.NoteIfStill(first);
  ASSERT_TRUE(WriteTdb(first, {{"key", "two"}}));
  EXPECT_FALSE(watch.Unchanged(first));
  watch.NoteIfStill(first);
  EXPECT_TRUE(watch.Unchanged(first));
  watch.Forget();
  EXPECT_FALSE(watch.Unchanged(first));
}

TEST(TdbBytesWatch, AChangeWhileLearningIsNotNoted) {
  TempDirectory dir;
  std::string file = dir.Path("file.tdb");
  ASSERT_TRUE(WriteTdb(file, {{"key", "one"}}));
  TdbBytesWatch watch;
  EXPECT_FALSE(watch.Unchanged(file));
  ASSERT_TRUE(WriteTdb(file, {{"key", "two"}}));
  watch.NoteIfStill(file);
  EXPECT_FALSE(watch.Unchanged(file));
}

TEST(TdbBytesWatch, UntrustedMissingOrLargeFilesAreNeverUnchanged) {
  TempDirectory dir;
  std::string file = dir.Path("file.tdb");
  ASSERT_TRUE(WriteTdb(file, {{"key", "one"}}));
  TdbBytesWatch watch;
  watch.Unchanged(file);
  watch.NoteIfStill(file);
  ASSERT_TRUE(watch.Unchanged(file));
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_FALSE(watch.Unchanged(file)) << "writable by others";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_FALSE(watch.Unchanged(file)) << "forgotten";
  watch.NoteIfStill(file);
  ASSERT_TRUE(watch.Unchanged(file));
  ASSERT_EQ(truncate(file.c_str(), 1 << 20), 0);
  EXPECT_FALSE(watch.Unchanged(file));
  watch.NoteIfStill(file);
  EXPECT_FALSE(watch.Unchanged(file)) << "too large to compare";
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_FALSE(watch.Unchanged(file));
}

}  // namespace
