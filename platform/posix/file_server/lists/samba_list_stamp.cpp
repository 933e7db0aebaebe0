#include "file_server/lists/samba_list_stamp.h"

#include "file_server/read_only_tdb.h"

namespace platform::posix {
namespace {

using RecordSummary = SambaListStamps::RecordSummary;

// FNV-1a over every record's key and data, each prefixed by its length. The
// sum of the records' hashes does not depend on their order in the file.
int AddRecord(tdb_context*, TDB_DATA key, TDB_DATA data, void* summary) {
  uint64_t hash = 14695981039346656037u;
  auto add = [&](const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < sizeof size; ++i) {
      hash = (hash ^ ((size >> (8 * i)) & 0xff)) * 1099511628211u;
    }
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  };
  add(key.dptr, key.dsize);
  add(data.dptr, data.dsize);
  static_cast<RecordSummary*>(summary)->hash += hash;
  return 0;
}

}  // namespace

// A traversal without locks may see a record twice or not at all while smbd
// changes the file; that only makes the lists be asked for once more.
std::optional<RecordSummary> SambaListStamps::Summarise(const std::string& path, bool hashed,
                                                        Known* known) {
  if (known->watch.Unchanged(path)) return known->summary;
  known->watch.Forget();
  std::optional<FileFingerprint> before = FingerprintOf(path);
  TdbHandle tdb;
  if (OpenReadOnlyTdb(path, &tdb) != TdbOpenStatus::kOk) return std::nullopt;
  RecordSummary summary;
  summary.count = tdb_traverse_read(tdb.get(), hashed ? AddRecord : nullptr, &summary);
  if (summary.count < 0) return std::nullopt;
  known->summary = summary;
  // Watched only when no change came during the traversal.
  if (before && FingerprintOf(path) == before) known->watch.Note(path, std::move(*before));
  return summary;
}

std::optional<SambaSessionStamp> SambaListStamps::Sessions(const std::string& lockDirectory) {
  std::optional<RecordSummary> sessions =
      Summarise(lockDirectory + "/smbXsrv_session_global.tdb", true, &sessions_);
  if (!sessions) return std::nullopt;
  std::optional<RecordSummary> treeConnects =
      Summarise(lockDirectory + "/smbXsrv_tcon_global.tdb", true, &treeConnects_);
  if (!treeConnects) return std::nullopt;
  return SambaSessionStamp{sessions->hash, treeConnects->hash, sessions->count,
                           treeConnects->count};
}

std::optional<SambaOpenStamp> SambaListStamps::Opens(const std::string& lockDirectory) {
  TdbHandle locking;
  if (OpenReadOnlyTdb(lockDirectory + "/locking.tdb", &locking) != TdbOpenStatus::kOk) {
    return std::nullopt;
  }
  std::optional<RecordSummary> opens =
      Summarise(lockDirectory + "/smbXsrv_open_global.tdb", false, &opens_);
  if (!opens) return std::nullopt;
  return SambaOpenStamp{tdb_get_seqnum(locking.get()), opens->count};
}

}  // namespace platform::posix
