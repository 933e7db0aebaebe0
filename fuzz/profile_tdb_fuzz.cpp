// smbprofile.tdb as any bytes, as a copy caught mid-change can hold: reading
// its byte counters never crashes or hangs, and what it reports adds up.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "file_server/counters/samba_profile_layout.h"
#include "file_server/counters/samba_profile_tdb.h"
#include "file_server/read_only_tdb.h"
#include "fuzz_check.h"

namespace {

// The seed's records: a magic word, a flag word, then four slots.
const platform::posix::ProfileLayout kLayout{.valueSize = 48,
                                             .headerSize = 16,
                                             .magic = 0x5A5A0001,
                                             .inbyteWords = {2, 4},
                                             .outbyteWords = {3}};

// A file in a directory of this process's own, as the trust rule asks.
const std::string& FilePath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/profile-tdb.XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    return folder + "/smbprofile.tdb";
  }();
  return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(fd, data + done, size - done);
    FUZZ_CHECK(wrote > 0);
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(FilePath(), data, size);
  platform::posix::SambaProfileTdb tdb(FilePath());
  platform::posix::ProfileScan scan;
  tdb.Scan(&scan);
  platform::posix::ProfileByteRead read = tdb.ReadBytes(kLayout);
  if (read.status != platform::posix::ProfileReadStatus::kOk &&
      read.status != platform::posix::ProfileReadStatus::kLayoutChanged)
    return 0;
  FUZZ_CHECK(read.records == read.processes.size());
  uint64_t sent = 0;
  uint64_t received = 0;
  for (const platform::posix::ProfileProcessBytes& process : read.processes) {
    sent += process.sent;
    received += process.received;
  }
  FUZZ_CHECK(sent == read.sent && received == read.received);
  // Read again as a watcher does: the same figures, with the file's fingerprint.
  std::optional<platform::posix::FileFingerprint> fingerprint;
  platform::posix::ProfileByteRead again = tdb.ReadBytes(kLayout, nullptr, &read, &fingerprint);
  FUZZ_CHECK(again == read);
  FUZZ_CHECK(fingerprint && fingerprint == platform::posix::FingerprintOf(FilePath()));
  return 0;
}
