#include "file_server/counters/samba_profile_counters.h"

#include <algorithm>
#include <utility>

#include "file_server/counters/samba_profile_text.h"

namespace platform::posix {
namespace {

// Long enough for a merge of an exiting process's record to have finished.
constexpr std::chrono::milliseconds kMergeTime{50};

bool WentBack(const ServerCounters& counters, const ServerCounters& before) {
  return counters.sent < before.sent || counters.received < before.received;
}

// A refusal tells which file or folder breaks the trust rule, and how.
std::string Failure(const std::string& path, ProfileReadStatus status, const std::string& refusal) {
  if (!refusal.empty()) return "profile database " + refusal;
  return "profile database " + path + ": " + ProfileReadStatusText(status);
}

}  // namespace

std::optional<SambaProfileCounters::FileFigures> SambaProfileCounters::ReadFile(
    const SmbdCounterPlace& place, std::optional<std::string>* printed, std::string* why) {
  SambaProfileTdb tdb(place.profileFile);
  std::string refusal;
  auto figuresOf = [&](const ProfileByteRead& read) -> std::optional<FileFigures> {
    bool counted = read.status == ProfileReadStatus::kOk ||
                   (read.status == ProfileReadStatus::kLayoutChanged && otherShapesKnown_);
    if (!counted) {
      *why = Failure(tdb.path(), read.status, refusal);
      return std::nullopt;
    }
    FileFigures figures{read.sent, read.received, std::nullopt, {}};
    for (const ProfileProcessBytes& process : read.processes) {
      figures.pids.push_back(process.pid);
      if (process.pid == place.smbd.pid) figures.main = process;
    }
    return figures;
  };
  bool unchanged = profileWatch_.Unchanged(tdb.path());
  if (unchanged && knownRead_ && knownRead_->layout == layout_) {
    return layout_ ? figuresOf(knownRead_->read) : FileFigures{};
  }
  std::optional<KnownRead> last = std::exchange(knownRead_, std::nullopt);
  if (layout_) {
    std::optional<FileFingerprint> fingerprint;
    const ProfileByteRead* still = last && last->layout == layout_ ? &last->read : nullptr;
    ProfileByteRead read = tdb.ReadBytes(*layout_, &refusal, still, &fingerprint);
    if (read.status == ProfileReadStatus::kOk) Remember(tdb.path(), read, std::move(fingerprint));
    if (read.status != ProfileReadStatus::kLayoutChanged || otherShapesKnown_) {
      return figuresOf(read);
    }
    layout_.reset();
  }
  std::optional<FileFingerprint> unscanned = FingerprintOf(tdb.path());
  ProfileScan before;
  ProfileReadStatus status = tdb.Scan(&before, &refusal);
  if (status != ProfileReadStatus::kOk) {
    *why = Failure(tdb.path(), status, refusal);
    return std::nullopt;
  }
  // No process has counted anything yet: there is nothing to learn the layout
  // from, and nothing to add up either.
  if (before.empty()) {
    // Watched only when no change came during the scan.
    if (unscanned && FingerprintOf(tdb.path()) != unscanned) unscanned.reset();
    Remember(tdb.path(), {}, std::move(unscanned));
    return FileFigures{};
  }
  if (!Calibrate(place, before, printed, why)) return std::nullopt;
  return figuresOf(tdb.ReadBytes(*layout_, &refusal));
}

void SambaProfileCounters::Remember(const std::string& path, const ProfileByteRead& read,
                                    std::optional<FileFingerprint> fingerprint) {
  knownRead_ = KnownRead{layout_, read};
  if (fingerprint) {
    profileWatch_.Note(path, std::move(*fingerprint));
  } else {
    profileWatch_.Forget();
  }
}

bool SambaProfileCounters::Calibrate(const SmbdCounterPlace& place, const ProfileScan& before,
                                     std::optional<std::string>* printed, std::string* why) {
  *printed = printProfile_();
  if (!*printed) {
    *why = "the layout of " + place.profileFile + " could not be learned: smbstatus -P failed";
    return false;
  }
  ProfileScan after;
  std::string refusal;
  ProfileReadStatus status = SambaProfileTdb(place.profileFile).Scan(&after, &refusal);
  if (status != ProfileReadStatus::kOk) {
    *why = Failure(place.profileFile, status, refusal);
    return false;
  }
  ProfileCalibration calibration = CalibrateProfileLayout(before, after, **printed);
  if (!calibration.layout) {
    *why = "the layout of " + place.profileFile + " could not be learned: " + calibration.error;
    return false;
  }
  layout_ = std::move(calibration.layout);
  calibratedFor_ = place.smbd;
  // Records that smbstatus leaves out as well (of an older smbd, say) are no
  // reason to learn the layout again at every read.
  otherShapesKnown_ = after.size() > 1;
  return true;
}

// smbd only adds to a record, and merges an exiting process's record into the
// main smbd's, so that neither the sums nor the main smbd's record fall; only
// `profile flush` (which wipes the file) or a torn read make them.
bool SambaProfileCounters::LooksWiped(const FileFigures& figures) const {
  if (!reference_) return false;
  const FileFigures& before = reference_->figures;
  if (figures.sent < before.sent || figures.received < before.received) return true;
  return before.main && (!figures.main || figures.main->sent < before.main->sent ||
                         figures.main->received < before.main->received);
}

bool SambaProfileCounters::ProfilingOff(int64_t mainPid,
                                        const std::vector<uint32_t>& pidsWithRecords) {
  // A child of the main smbd with a record counts, which one look at the
  // children tells; a look at each worker is for when none has one.
  std::vector<uint32_t> children = children_(mainPid);
  if (std::any_of(children.begin(), children.end(), [&](uint32_t child) {
        return std::find(pidsWithRecords.begin(), pidsWithRecords.end(), child) !=
               pidsWithRecords.end();
      }))
    return false;
  // A worker writes its record within about a second of its first request
  // when it counts, and never when it does not.
  std::vector<uint32_t> workers = settledWorkers_(children);
  if (workers.empty()) return false;
  return std::none_of(workers.begin(), workers.end(), [&](uint32_t worker) {
    return std::find(pidsWithRecords.begin(), pidsWithRecords.end(), worker) !=
           pidsWithRecords.end();
  });
}

ServerCounters SambaProfileCounters::FromFile(const SmbdCounterPlace& place, FileFigures figures) {
  source_ = "profile database " + place.profileFile;
  // Counters that stay put are an idle server or one that does not count.
  bool still = (figures.sent == 0 && figures.received == 0) ||
               (reference_ && reference_->figures.sent == figures.sent &&
                reference_->figures.received == figures.received);
  bool off = still && ProfilingOff(place.smbd.pid, figures.pids);
  ServerCounters counters{CounterRead::kOk, static_cast<int64_t>(figures.sent),
                          static_cast<int64_t>(figures.received),
                          (static_cast<uint64_t>(place.smbd.pid) << 32) | wipes_};
  reference_ = Reference{place.smbd.pid, std::move(figures)};
  if (off) return {CounterRead::kNotCounting};
  return counters;
}

ServerCounters SambaProfileCounters::FromPrintedProfile(const SmbdCounterPlace& place,
                                                        const std::string& why,
                                                        std::optional<std::string> text) {
  // Wipes cannot be seen in the sums alone: no epoch, and none to compare with
  // once the file reads again.
  reference_.reset();
  source_ = "smbstatus -P: " + why;
  if (!text) text = printProfile_();
  if (!text) return {CounterRead::kFailed};
  ProfileBytes bytes = ParseProfileBytes(*text);
  // A Samba built without profiling prints no byte counters at all.
  if (!bytes.found) return {CounterRead::kNotCounting};
  if (bytes.sent == 0 && bytes.received == 0 && ProfilingOff(place.smbd.pid, {})) {
    return {CounterRead::kNotCounting};
  }
  return {CounterRead::kOk, static_cast<int64_t>(bytes.sent), static_cast<int64_t>(bytes.received)};
}

ServerCounters SambaProfileCounters::Read(const SmbdCounterPlace& place) {
  ServerCounters counters = ReadOnce(place);
  // Counters that began again fell for good: no reason to read them again.
  if (counters.result == CounterRead::kOk && lastRead_ && WentBack(counters, *lastRead_) &&
      !CountersBegunAgain(counters.epoch, lastRead_->epoch)) {
    // Summed while a merge went on, in the file or in what smbstatus -P
    // printed, they can come out low for a moment. The source read first is
    // the one told; a read again that fails leaves the counters as they were.
    std::string source = source_;
    pause_(kMergeTime);
    ServerCounters again = ReadOnce(place);
    counters = again.result == CounterRead::kOk ? again : *lastRead_;
    source_ = std::move(source);
  }
  if (counters.result == CounterRead::kOk) lastRead_ = counters;
  return counters;
}

ServerCounters SambaProfileCounters::ReadOnce(const SmbdCounterPlace& place) {
  // Another smbd may have another struct behind records that look alike.
  if (layout_ && !(calibratedFor_ == place.smbd)) layout_.reset();
  if (reference_ && reference_->mainPid != place.smbd.pid) reference_.reset();
  std::optional<std::string> printed;
  std::string why;
  std::optional<FileFigures> figures = ReadFile(place, &printed, &why);
  if (!figures) return FromPrintedProfile(place, why, std::move(printed));
  if (LooksWiped(*figures)) {
    // A read overlapping the merge of an exiting process's record can miss it;
    // a wipe is still there a moment later.
    pause_(kMergeTime);
    figures = ReadFile(place, &printed, &why);
    if (!figures) return FromPrintedProfile(place, why, std::move(printed));
    if (LooksWiped(*figures)) ++wipes_;
  }
  return FromFile(place, std::move(*figures));
}

}  // namespace platform::posix
