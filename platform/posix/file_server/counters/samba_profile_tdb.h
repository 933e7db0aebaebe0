#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_server/counters/samba_profile_layout.h"
#include "file_server/read_only_tdb.h"

namespace platform::posix {

enum class ProfileReadStatus {
  kOk,
  kNoFile,         // smbd has not made it (yet), or it is elsewhere
  kUnreadable,     // not a file we trust, or not a tdb
  kUnstable,       // no two traversals in a row agreed
  kLayoutChanged,  // records of another shape appeared: calibrate again
};
const char* ProfileReadStatusText(ProfileReadStatus status);

// One smbd process's record.
struct ProfileProcessBytes {
  uint32_t pid = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  bool operator==(const ProfileProcessBytes&) const = default;
};

struct ProfileByteRead {
  ProfileReadStatus status = ProfileReadStatus::kUnreadable;
  uint64_t sent = 0;      // the outbytes slots summed over the process records
  uint64_t received = 0;  // the inbytes slots
  uint32_t records = 0;   // process records counted; 0 after a restart or flush wiped them
  std::vector<ProfileProcessBytes> processes;  // in the file's order
  bool operator==(const ProfileByteRead&) const = default;
};

// Reads smbprofile.tdb without running a program. Each call reads the file
// afresh and keeps nothing of it open or mapped after: smbd wipes it on restart,
// and a mapping kept across that ends the reader with SIGBUS.
class SambaProfileTdb {
 public:
  explicit SambaProfileTdb(std::string path) : path_(std::move(path)) {}

  // Every record shape with its words summed, for calibration. refusal, here
  // and below, when given: why the trust rule refused the file, naming it.
  ProfileReadStatus Scan(ProfileScan* scan, std::string* refusal = nullptr) const;

  // The byte counters of the records of `layout`. A traversal overlapping the
  // merge of an exiting process can miss that process's total, so copies of
  // the file (TdbCopies) are taken and traversed until two in a row agree, or
  // the file still holds the bytes of the copy just traversed. fingerprint,
  // when given: the file's when its figures are still those of `still` (a
  // file that stands still is worth watching), else nothing.
  ProfileByteRead ReadBytes(const ProfileLayout& layout, std::string* refusal = nullptr,
                            const ProfileByteRead* still = nullptr,
                            std::optional<FileFingerprint>* fingerprint = nullptr) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform::posix
