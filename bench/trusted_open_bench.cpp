// What the trust rule's folder checks add to an open of one of Samba's
// databases, against an open that checks the file alone, by the depth of the
// folder below the temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_server/read_only_tdb.h"
#include "io/trusted_path.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;

// A database `depth` folders below the directory.
std::string Nested(const TempDirectory& directory, int64_t depth) {
  std::filesystem::path folder = directory.path();
  for (int64_t level = 0; level < depth; ++level) folder /= "d" + std::to_string(level);
  std::filesystem::create_directories(folder);
  std::string path = (folder / "smbprofile.tdb").string();
  profile_files::WriteTdb(path, {{"key", "value"}});
  return path;
}

void BM_OpenFileChecksOnly(benchmark::State& state) {
  TempDirectory directory;
  std::string path = Nested(directory, state.range(0));
  for (auto _ : state) {
    int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0) state.SkipWithError("cannot open");
    close(file);
  }
}
BENCHMARK(BM_OpenFileChecksOnly)->Arg(0)->Arg(3)->Arg(10);

void BM_OpenTrusted(benchmark::State& state) {
  TempDirectory directory;
  std::string path = Nested(directory, state.range(0));
  for (auto _ : state) {
    std::string why;
    if (!OpenTrusted(path, why).valid()) state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_OpenTrusted)->Arg(0)->Arg(3)->Arg(10);

// The whole open, tdb's own included, as each read of a database makes it.
void BM_OpenReadOnlyTdb(benchmark::State& state) {
  TempDirectory directory;
  std::string path = Nested(directory, state.range(0));
  for (auto _ : state) {
    TdbHandle tdb;
    if (OpenReadOnlyTdb(path, &tdb) != TdbOpenStatus::kOk) state.SkipWithError("cannot open");
  }
}
BENCHMARK(BM_OpenReadOnlyTdb)->Arg(0)->Arg(3)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
