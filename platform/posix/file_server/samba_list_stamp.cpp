#include "file_server/samba_list_stamp.h"

#include "file_server/read_only_tdb.h"

namespace platform::posix {
namespace {

// A traversal without locks may count a record twice or not at all while smbd
// changes the file; that only makes the lists be asked for once more.
std::optional<int> CountRecords(const std::string& path) {
  TdbHandle tdb;
  if (OpenReadOnlyTdb(path, &tdb) != TdbOpenStatus::kOk) return std::nullopt;
  int count = tdb_traverse_read(tdb.get(), nullptr, nullptr);
  return count < 0 ? std::nullopt : std::optional<int>(count);
}

}  // namespace

std::optional<SambaListStamp> ReadSambaListStamp(const std::string& lockDirectory) {
  SambaListStamp stamp;
  TdbHandle locking;
  if (OpenReadOnlyTdb(lockDirectory + "/locking.tdb", &locking) != TdbOpenStatus::kOk) {
    return std::nullopt;
  }
  stamp.lockingSequence = tdb_get_seqnum(locking.get());
  std::optional<int> sessions = CountRecords(lockDirectory + "/smbXsrv_session_global.tdb");
  std::optional<int> treeConnects = CountRecords(lockDirectory + "/smbXsrv_tcon_global.tdb");
  std::optional<int> opens = CountRecords(lockDirectory + "/smbXsrv_open_global.tdb");
  if (!sessions || !treeConnects || !opens) return std::nullopt;
  stamp.sessions = *sessions;
  stamp.treeConnects = *treeConnects;
  stamp.opens = *opens;
  return stamp;
}

}  // namespace platform::posix
