// One read of Samba's byte counters from smbprofile.tdb: open, traverse until
// two traversals agree, close; with as many records as smbd processes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "file_server/counters/samba_profile_layout.h"
#include "file_server/counters/samba_profile_tdb.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using namespace profile_files;

constexpr uint64_t kMagic = 0x488d9dd508d8a280;

void BM_ReadProfileBytes(benchmark::State& state) {
  TempDirectory directory;
  Shape shape = Samba417Shape();
  // Samba 4.17's record size, so traversal copies as much as it would there.
  for (int slot = static_cast<int>(shape.SlotCount()); slot < 443; ++slot) {
    shape.lines.insert(shape.lines.begin(), Line{"pad" + std::to_string(slot) + "_count"});
  }
  std::vector<Record> records;
  std::vector<std::vector<uint64_t>> processes;
  for (int process = 0; process < state.range(0); ++process) {
    processes.push_back(ProcessSlots(shape, process + 1));
    records.push_back({PidKey(1000 + process), Value(shape, kMagic, processes.back())});
  }
  SambaProfileTdb tdb(directory.Path("smbprofile.tdb"));
  if (!WriteTdb(tdb.path(), records)) state.SkipWithError("libtdb could not write the file");
  ProfileScan scan;
  tdb.Scan(&scan);
  ProfileCalibration calibration =
      CalibrateProfileLayout(scan, scan, ProfileText(shape, Sum(processes)));
  if (!calibration.layout) {
    state.SkipWithError(calibration.error.c_str());
    return;
  }
  for (auto _ : state) {
    ProfileByteRead read = tdb.ReadBytes(*calibration.layout);
    if (read.status != ProfileReadStatus::kOk) state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadProfileBytes)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
