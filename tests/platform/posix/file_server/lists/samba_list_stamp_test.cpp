// The lists' signs of change, over lock directories made with libtdb.
#include "file_server/lists/samba_list_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tdb.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using profile_files::Record;
using profile_files::WriteTdb;

// A temp lock directory whose three smbXsrv databases are rewritten from the record lists on each
// Write, beside a locking.tdb whose sequence number can be moved on its own.
class LockDirectory {
 public:
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  bool Write() const {
    // Store(false) only creates locking.tdb if it is missing, leaving its sequence number as it
    // is.
    return WriteTdb(Path("smbXsrv_session_global.tdb"), sessions) &&
           WriteTdb(Path("smbXsrv_tcon_global.tdb"), treeConnects) &&
           WriteTdb(Path("smbXsrv_open_global.tdb"), opens) && Store(false);
  }
  // As smbd moves locking.tdb's sequence number on an open or a close.
  bool MoveLockingSequence() const { return Store(true); }

  std::vector<Record> sessions{{"s1", "alice at ipv4:10.0.0.1:50000"}};
  std::vector<Record> treeConnects{{"t1", "share"}};
  std::vector<Record> opens;

 private:
  // libtdb refuses a second open of a file within one process: the stamp's
  // read-only open needs this one closed.
  bool Store(bool change) const {
    // TDB_SEQNUM makes each tdb_store raise the file's sequence number.
    tdb_context* locking =
        tdb_open(Path("locking.tdb").c_str(), 0, TDB_NOMMAP | TDB_SEQNUM, O_RDWR | O_CREAT, 0644);
    if (!locking) return false;
    std::string key = "file", value = "share mode";
    TDB_DATA k{reinterpret_cast<unsigned char*>(key.data()), key.size()};
    TDB_DATA v{reinterpret_cast<unsigned char*>(value.data()), value.size()};
    // When no change is asked for, the store counts as done.
    bool stored = !change || tdb_store(locking, k, v, TDB_REPLACE) == 0;
    // The handle is closed even after a failed store, and both must succeed.
    return tdb_close(locking) == 0 && stored;
  }

  TempDirectory dir_;
};

// Each case makes one change and states which stamp must move: sessions follow the session and
// tree-connect databases, opens follow the open database and locking.tdb's sequence number.
TEST(SambaListStamp, EachListMovesOnlyWithItsOwnChanges) {
  struct Case {
    const char* name;
    void (*change)(LockDirectory&);
    bool sessionsMove;
    bool opensMove;
  };
  const Case cases[] = {
      {"a logon completes in place",
       [](LockDirectory& d) { d.sessions[0].value = "bob at ipv4:10.0.0.1:50000"; }, true, false},
      {"a session is replaced by another",
       [](LockDirectory& d) {
         d.sessions[0] = {"s2", "alice at ipv4:10.0.0.1:50001"};
       },
       true, false},
      {"a session begins",
       [](LockDirectory& d) {
         d.sessions.push_back({"s2", "carol"});
       },
       true, false},
      {"a tree connect ends", [](LockDirectory& d) { d.treeConnects.clear(); }, true, false},
      {"a share is left for another between two readings",
       [](LockDirectory& d) {
         d.treeConnects[0] = {"t2", "other share"};
       },
       true, false},
      {"a file is opened",
       [](LockDirectory& d) {
         d.opens.push_back({"o1", "file"});
       },
       false, true},
      {"a file is opened and closed",
       [](LockDirectory& d) { EXPECT_TRUE(d.MoveLockingSequence()); }, false, true},
      {"nothing", [](LockDirectory&) {}, false, false},
  };
  // A fresh directory per case keeps the cases from seeing each other's files.
  for (const Case& c : cases) {
    LockDirectory directory;
    ASSERT_TRUE(directory.Write()) << c.name;
    SambaListStamps stamps;
    // The stamps are taken before the change and then compared after it.
    std::optional<SambaSessionStamp> sessionStamp = stamps.Sessions(directory.Path(""));
    std::optional<SambaOpenStamp> openStamp = stamps.Opens(directory.Path(""));
    ASSERT_TRUE(sessionStamp && openStamp) << c.name;
    c.change(directory);
    ASSERT_TRUE(directory.Write()) << c.name;
    // Twice: the second reading finds the bytes as they were.
    for (int reading = 0; reading < 2; ++reading) {
      EXPECT_EQ(stamps.Sessions(directory.Path("")) != sessionStamp, c.sessionsMove) << c.name;
      EXPECT_EQ(stamps.Opens(directory.Path("")) != openStamp, c.opensMove) << c.name;
    }
  }
}

// A database made writable by all, or removed, makes its stamp empty; the other stamp is
// unaffected.
TEST(SambaListStamp, ADatabaseMissingOrOpenToOthersGivesNoStamp) {
  LockDirectory directory;
  ASSERT_TRUE(directory.Write());
  SambaListStamps stamps;
  ASSERT_TRUE(stamps.Sessions(directory.Path("")));
  ASSERT_EQ(chmod(directory.Path("smbXsrv_tcon_global.tdb").c_str(), 0666), 0);
  // The stamp is refused even though the same bytes gave a stamp just before.
  EXPECT_FALSE(stamps.Sessions(directory.Path(""))) << "also when its bytes are known";
  EXPECT_TRUE(stamps.Opens(directory.Path("")));
  ASSERT_EQ(unlink(directory.Path("locking.tdb").c_str()), 0);
  // With locking.tdb gone, the open stamp cannot be formed.
  EXPECT_FALSE(stamps.Opens(directory.Path("")));
}

}  // namespace
