// Samba's databases are opened only when they keep the trust rule, with the
// rule's reason for a refusal.
#include "file_server/read_only_tdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;

constexpr uid_t kNobody = 65534;

// TOP/cache/db.tdb, root's own and written as smbd leaves it.
std::string Database(const std::string& top) {
  std::filesystem::create_directory(top + "/cache");
  chmod((top + "/cache").c_str(), 0755);
  EXPECT_TRUE(profile_files::WriteTdb(top + "/cache/db.tdb", {{"key", "value"}}));
  chmod((top + "/cache/db.tdb").c_str(), 0644);
  return top + "/cache/db.tdb";
}

// The text with TOP in place of each "@".
std::string InTop(std::string text, const std::string& top) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + top.size()))
    text.replace(at, 1, top);
  return text;
}

TEST(ReadOnlyTdb, OpensOnlyWhatKeepsTheTrustRuleAndSaysWhy) {
  struct Case {
    const char* name;
    // Arranges the database under TOP; returns the path to open.
    std::function<std::string(const std::string& top)> arrange;
    TdbOpenStatus status;
    std::string reason;  // found in the refusal, with TOP for "@"
    bool needsRoot;
  } cases[] = {
      {"root's database in root's folders", Database, TdbOpenStatus::kOk, "", false},
      {"folder writable by others",
       [](const std::string& top) {
         std::string path = Database(top);
         chmod((top + "/cache").c_str(), 0757);
         return path;
       },
       TdbOpenStatus::kUnreadable, "@/cache/db.tdb lies in @/cache, which is writable by others",
       false},
      {"file writable by its group",
       [](const std::string& top) {
         std::string path = Database(top);
         chmod(path.c_str(), 0664);
         return path;
       },
       TdbOpenStatus::kUnreadable, "@/cache/db.tdb is writable by its group", false},
      {"symbolic link at the end",
       [](const std::string& top) {
         std::string path = Database(top);
         std::filesystem::create_symlink(path, top + "/cache/link.tdb");
         return top + "/cache/link.tdb";
       },
       TdbOpenStatus::kUnreadable, "@/cache/link.tdb is a symbolic link", false},
      // Opening a FIFO without O_NONBLOCK would wait for a writer for ever.
      {"FIFO in its place",
       [](const std::string& top) {
         Database(top);
         EXPECT_EQ(mkfifo((top + "/cache/fifo.tdb").c_str(), 0600), 0);
         return top + "/cache/fifo.tdb";
       },
       TdbOpenStatus::kUnreadable, "@/cache/fifo.tdb is not a regular file", false},
      {"missing",
       [](const std::string& top) {
         Database(top);
         return top + "/cache/none.tdb";
       },
       TdbOpenStatus::kNoFile, "", false},
      {"not a tdb",
       [](const std::string& top) {
         std::string path = Database(top);
         WriteFileBytes(path, "text");
         return path;
       },
       TdbOpenStatus::kUnreadable, "", false},
      {"file of another user",
       [](const std::string& top) {
         std::string path = Database(top);
         EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
         return path;
       },
       TdbOpenStatus::kUnreadable,
       "@/cache/db.tdb is owned by uid 65534, not by root or the agent's user", true},
      {"folder of another user",
       [](const std::string& top) {
         std::string path = Database(top);
         EXPECT_EQ(chown((top + "/cache").c_str(), kNobody, kNobody), 0);
         return path;
       },
       TdbOpenStatus::kUnreadable,
       "@/cache/db.tdb lies in @/cache, which is owned by uid 65534, not by root or the agent's "
       "user",
       true},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      skipped = true;
      continue;
    }
    for (bool copied : {false, true}) {
      SCOPED_TRACE(copied ? "copied" : "in place");
      TempDirectory top;
      chmod(top.path().c_str(), 0755);
      std::string path = c.arrange(top.path().string());
      const std::string reason = InTop(c.reason, top.path().string());
      TdbCopies copies;
      TdbHandle tdb;
      std::string why;
      EXPECT_EQ(copied ? copies.Take(path, &tdb, &why) : OpenReadOnlyTdb(path, &tdb, &why),
                c.status)
          << why;
      EXPECT_EQ(why, reason);
      EXPECT_EQ(tdb != nullptr, c.status == TdbOpenStatus::kOk);
      if (tdb) {
        EXPECT_EQ(tdb_traverse_read(tdb.get(), nullptr, nullptr), 1) << "the record is read";
      }
    }
  }
  if (skipped) GTEST_SKIP() << "files of another user need root to make";
}

std::vector<profile_files::Record> Records(int count) {
  std::vector<profile_files::Record> records;
  for (int i = 0; i < count; ++i) records.push_back({"key" + std::to_string(i), "value"});
  return records;
}

// smbd wipes the file on restart: a copy keeps what it read, where a mapping
// of the file itself would end the reader with SIGBUS; and each copy reads the
// file as it is then, whether it grew or shrank.
TEST(ReadOnlyTdb, EachCopyHoldsTheFileAsItWasWhenTaken) {
  TempDirectory top;
  chmod(top.path().c_str(), 0755);
  std::string path = Database(top.path().string());
  TdbCopies copies;
  {
    TdbHandle copy;
    ASSERT_EQ(copies.Take(path, &copy), TdbOpenStatus::kOk);
    ASSERT_TRUE(profile_files::WriteTdb(path, Records(3)));
    EXPECT_EQ(tdb_traverse_read(copy.get(), nullptr, nullptr), 1) << "the copy's one record";
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(tdb_traverse_read(copy.get(), nullptr, nullptr), 1) << "after a wipe";
  }
  for (int count : {300, 3, 0, 40}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(profile_files::WriteTdb(path, Records(count)));
    TdbHandle copy;
    ASSERT_EQ(copies.Take(path, &copy), TdbOpenStatus::kOk);
    EXPECT_EQ(tdb_traverse_read(copy.get(), nullptr, nullptr), count);
  }
}

// A copy confirmed by reading the file again stands for a second copy, so only
// the very same bytes in the very same file may confirm it.
TEST(ReadOnlyTdb, AFileStillHoldsACopyOnlyWithTheSameBytes) {
  TempDirectory top;
  chmod(top.path().c_str(), 0755);
  std::string path = Database(top.path().string());
  std::vector<profile_files::Record> large;
  for (int i = 0; i < 40; ++i) large.push_back({"key" + std::to_string(i), std::string(4000, 'v')});
  ASSERT_TRUE(profile_files::WriteTdb(path, large));
  std::string original = ReadFileBytes(path);
  ASSERT_GT(original.size(), 2u * 64 * 1024) << "more than one piece of the reading again";
  auto rewrite = [&](const std::string& bytes) {
    // In place, as smbd changes it: the same file, other bytes.
    FILE* file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool held;
  } cases[] = {
      {"unchanged", [] {}, true},
      {"a byte changed past the first piece",
       [&] {
         std::string changed = original;
         changed[changed.size() - 1] ^= 1;
         rewrite(changed);
       },
       false},
      {"grown", [&] { rewrite(original + std::string(100, '\0')); }, false},
      {"shrunk", [&] { rewrite(original.substr(0, original.size() - 1)); }, false},
      {"another file of the same bytes in its place",
       [&] {
         WriteFileBytes(path + ".new", original);
         chmod((path + ".new").c_str(), 0644);
         std::filesystem::rename(path + ".new", path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rewrite(original);
    TdbCopies copies;
    EXPECT_FALSE(copies.StillHeld(path)) << "no copy taken yet";
    TdbHandle copy;
    ASSERT_EQ(copies.Take(path, &copy), TdbOpenStatus::kOk);
    c.change();
    FileFingerprint held;
    EXPECT_EQ(copies.StillHeld(path, &held), c.held);
    // The fingerprint taken on the way is that of the bytes held.
    if (c.held) {
      EXPECT_EQ(std::optional(held), FingerprintOf(path));
    }
  }
}

}  // namespace
