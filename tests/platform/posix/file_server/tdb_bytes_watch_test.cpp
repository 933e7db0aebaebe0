// Whether a database still holds the bytes noted, over files made with libtdb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "file_server/read_only_tdb.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using profile_files::WriteTdb;

// Fingerprints the file as it is now and notes it. The ASSERT leaves only this helper when no
// fingerprint can be taken.
void NoteNow(TdbBytesWatch& watch, const std::string& path) {
  std::optional<FileFingerprint> fingerprint = FingerprintOf(path);
  ASSERT_TRUE(fingerprint);
  watch.Note(path, *fingerprint);
}

// The watch holds one noted file, and Unchanged is true only for that path while its bytes match.
TEST(TdbBytesWatch, SameBytesOfTheSameFileOnly) {
  TempDirectory dir;
  std::string first = dir.Path("first.tdb"), second = dir.Path("second.tdb");
  ASSERT_TRUE(WriteTdb(first, {{"key", "one"}}));
  ASSERT_TRUE(WriteTdb(second, {{"key", "one"}}));
  TdbBytesWatch watch;
  EXPECT_FALSE(watch.Unchanged(first)) << "nothing noted yet";
  NoteNow(watch, first);
  EXPECT_TRUE(watch.Unchanged(first));
  EXPECT_TRUE(watch.Unchanged(first)) << "a reading does not forget";
  EXPECT_FALSE(watch.Unchanged(second)) << "equal bytes of another file";

  // Asking about the second file dropped the note on the first, so the first must be noted again.
  EXPECT_FALSE(watch.Unchanged(first)) << "after another file, until noted again";
  NoteNow(watch, first);
  ASSERT_TRUE(WriteTdb(first, {{"key", "two"}}));
  EXPECT_FALSE(watch.Unchanged(first));
  NoteNow(watch, first);
  EXPECT_TRUE(watch.Unchanged(first));
  // Forget drops the note, so nothing is unchanged afterwards.
  watch.Forget();
  EXPECT_FALSE(watch.Unchanged(first));
}

// Smbd changes its databases in place: the same length, other bytes anywhere.
TEST(TdbBytesWatch, AByteChangedInAnyPieceIsSeen) {
  // Forty 4000-byte records make a file larger than two 64 KiB pieces. A single bit is flipped
  // near the start, in the middle and at the last byte, and the length stays the same.
  TempDirectory dir;
  std::string path = dir.Path("large.tdb");
  std::vector<profile_files::Record> records;
  for (int i = 0; i < 40; ++i)
    records.push_back({"key" + std::to_string(i), std::string(4000, 'v')});
  ASSERT_TRUE(WriteTdb(path, records));
  std::string original = ReadFileBytes(path);
  ASSERT_GT(original.size(), 2u * 64 * 1024) << "more than one piece";
  for (size_t at : {size_t{100}, original.size() / 2, original.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    TdbBytesWatch watch;
    NoteNow(watch, path);
    std::string changed = original;
    changed[at] ^= 1;
    WriteFileBytes(path, changed);
    EXPECT_FALSE(watch.Unchanged(path));
    WriteFileBytes(path, original);
    // Rewriting the original bytes gives a new modification time but the same content, so the
    // watch compares content.
    EXPECT_TRUE(watch.Unchanged(path)) << "the noted bytes again";
  }
}

TEST(TdbBytesWatch, UntrustedMissingOrLargeFilesAreNeverUnchanged) {
  TempDirectory dir;
  std::string file = dir.Path("file.tdb");
  ASSERT_TRUE(WriteTdb(file, {{"key", "one"}}));
  TdbBytesWatch watch;
  NoteNow(watch, file);
  ASSERT_TRUE(watch.Unchanged(file));
  // A file others may write has no fingerprint, and the watch stops treating it as unchanged.
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_FALSE(watch.Unchanged(file)) << "writable by others";
  EXPECT_FALSE(FingerprintOf(file)) << "writable by others";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // Growing the file to 1 MiB changes its length, so it is no longer unchanged until it is noted
  // again.
  ASSERT_EQ(truncate(file.c_str(), 1 << 20), 0);
  EXPECT_FALSE(watch.Unchanged(file)) << "another length";
  NoteNow(watch, file);
  EXPECT_TRUE(watch.Unchanged(file)) << "a larger file is watched as well";
  // At 65 MiB the file is too large to fingerprint.
  ASSERT_EQ(truncate(file.c_str(), off_t{65} << 20), 0);
  EXPECT_FALSE(FingerprintOf(file)) << "larger than a copy may be";
  // A removed file is never unchanged and has no fingerprint.
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_FALSE(watch.Unchanged(file));
  EXPECT_FALSE(FingerprintOf(file));
}

}  // namespace
