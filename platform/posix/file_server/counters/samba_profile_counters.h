#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_server/counters/samba_profile_layout.h"
#include "file_server/counters/samba_profile_tdb.h"
#include "file_server/read_only_tdb.h"
#include "platform/file_server.h"

namespace platform::posix {

// What the counters of one running smbd are read with.
struct SmbdCounterPlace {
  std::string profileFile;  // <cache directory>/smbprofile.tdb
  SmbdIdentity smbd;        // the main smbd
};

// The byte counters of a running smbd from smbprofile.tdb, without running a
// program, once the records' layout has been learned from `smbstatus -P`; from
// `smbstatus -P` itself while that cannot be done.
class SambaProfileCounters {
 public:
  // `smbstatus -P`'s text; nothing when it could not be had.
  using PrintProfile = std::function<std::optional<std::string>()>;
  // The main smbd's child processes.
  using Children = std::function<std::vector<uint32_t>(int64_t mainPid)>;
  // Those of the children that are client workers and have run long enough
  // to have written a record if they count: a look at each of them.
  using SettledWorkers =
      std::function<std::vector<uint32_t>(const std::vector<uint32_t>& children)>;
  using Pause = std::function<void(std::chrono::milliseconds)>;

  SambaProfileCounters(PrintProfile printProfile, Children children, SettledWorkers settledWorkers,
                       Pause pause)
      : printProfile_(std::move(printProfile)),
        children_(std::move(children)),
        settledWorkers_(std::move(settledWorkers)),
        pause_(std::move(pause)) {}

  // Counters lower than the last read's under the same or an unknown epoch
  // are read again a moment later.
  ServerCounters Read(const SmbdCounterPlace& place);
  // Where the last read's counters came from and, when not from the file, why.
  const std::string& Source() const { return source_; }

 private:
  // A read of the file: the sums and the main smbd's own record.
  struct FileFigures {
    uint64_t sent = 0;
    uint64_t received = 0;
    std::optional<ProfileProcessBytes> main;
    std::vector<uint32_t> pids;  // the processes with a record
  };
  // The last figures read from the file, for as long as the main smbd is the same.
  struct Reference {
    int64_t mainPid = 0;
    FileFigures figures;
  };

  ServerCounters ReadOnce(const SmbdCounterPlace& place);
  // printed: `smbstatus -P`'s text when a calibration ran it; why: the
  // reason when there are no figures.
  std::optional<FileFigures> ReadFile(const SmbdCounterPlace& place,
                                      std::optional<std::string>* printed, std::string* why);
  // A read to give again while the file's bytes stay those of fingerprint.
  void Remember(const std::string& path, const ProfileByteRead& read,
                std::optional<FileFingerprint> fingerprint);
  bool Calibrate(const SmbdCounterPlace& place, const ProfileScan& before,
                 std::optional<std::string>* printed, std::string* why);
  bool LooksWiped(const FileFigures& figures) const;
  ServerCounters FromFile(const SmbdCounterPlace& place, FileFigures figures);
  ServerCounters FromPrintedProfile(const SmbdCounterPlace& place, const std::string& why,
                                    std::optional<std::string> text);
  bool ProfilingOff(int64_t mainPid, const std::vector<uint32_t>& pidsWithRecords);

  const PrintProfile printProfile_;
  const Children children_;
  const SettledWorkers settledWorkers_;
  const Pause pause_;
  std::optional<ProfileLayout> layout_;
  TdbBytesWatch profileWatch_;
  struct KnownRead {
    std::optional<ProfileLayout> layout;  // nothing: the file held no process record
    ProfileByteRead read;
  };
  std::optional<KnownRead> knownRead_;
  SmbdIdentity calibratedFor_;
  bool otherShapesKnown_ = false;
  std::optional<Reference> reference_;
  uint32_t wipes_ = 0;
  std::optional<ServerCounters> lastRead_;  // the last successful read's counters
  std::string source_;
};

}  // namespace platform::posix
