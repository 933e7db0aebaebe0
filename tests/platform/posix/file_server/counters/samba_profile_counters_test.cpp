// The counter reads over profile files made with libtdb, with a scripted
// `smbstatus -P` and scripted workers.
#include "file_server/counters/samba_profile_counters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_server/counters/samba_profile_text.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
using namespace profile_files;

constexpr uint64_t kMagic = 0x488d9dd508d8a280;
constexpr uint32_t kMainPid = 100;

class SambaProfileCountersTest : public testing::TestWithParam<Shape (*)()> {
 protected:
  SambaProfileCountersTest() : shape_(GetParam()()) {
    place_.profileFile = dir_.Path("smbprofile.tdb");
    place_.smbd = SmbdIdentity{kMainPid, 1, 2, 3};
  }

  // Writes the processes' records; `smbstatus -P` prints their sums from then on.
  // processes: the pid and the seed of each process's slots.
  void Write(const std::vector<std::pair<uint32_t, uint64_t>>& processes, uint64_t magic = kMagic) {
    std::vector<std::pair<uint32_t, std::vector<uint64_t>>> withSlots;
    for (auto [pid, seed] : processes) withSlots.push_back({pid, ProcessSlots(shape_, seed)});
    WriteSlots(withSlots, magic);
  }
  void WriteSlots(const std::vector<std::pair<uint32_t, std::vector<uint64_t>>>& processes,
                  uint64_t magic = kMagic) {
    std::vector<Record> records;
    std::vector<std::vector<uint64_t>> slots;
    for (const auto& [pid, values] : processes) {
      slots.push_back(values);
      records.push_back({PidKey(pid), Value(shape_, magic, values)});
    }
    ASSERT_TRUE(WriteTdb(place_.profileFile, records));
    printed_ =
        ProfileText(shape_, slots.empty() ? std::vector<uint64_t>(shape_.SlotCount()) : Sum(slots));
  }
  ProfileBytes Printed() const { return ParseProfileBytes(printed_); }

  TempDirectory dir_;
  Shape shape_;
  SmbdCounterPlace place_;
  std::string printed_;
  int prints_ = 0;
  bool printFails_ = false;
  std::vector<uint32_t> children_;
  std::vector<uint32_t> settledWorkers_;
  int workerWalks_ = 0;
  std::function<void()> onPause_ = [] {};
  int pauses_ = 0;
  SambaProfileCounters counters_{[this]() -> std::optional<std::string> {
                                   ++prints_;
                                   if (printFails_) return std::nullopt;
                                   return printed_;
                                 },
                                 [this](int64_t) { return children_; },
                                 [this](const std::vector<uint32_t>&) {
                                   ++workerWalks_;
                                   return settledWorkers_;
                                 },
                                 [this](std::chrono::milliseconds) {
                                   ++pauses_;
                                   onPause_();
                                 }};
};

TEST_P(SambaProfileCountersTest, LearnsTheLayoutOnceThenReadsWithoutAProgram) {
  Write({});
  ServerCounters empty = counters_.Read(place_);
  EXPECT_EQ(empty.result, CounterRead::kOk);
  EXPECT_EQ(empty.sent, 0);
  EXPECT_EQ(prints_, 0) << "no records: nothing to learn, nothing counted";

  Write({{kMainPid, 1}, {200, 2}});
  ServerCounters first = counters_.Read(place_);
  ASSERT_EQ(first.result, CounterRead::kOk);
  EXPECT_EQ(prints_, 1);
  EXPECT_EQ(static_cast<uint64_t>(first.sent), Printed().sent);
  EXPECT_EQ(static_cast<uint64_t>(first.received), Printed().received);
  EXPECT_EQ(counters_.Source(), "profile database " + place_.profileFile);
  EXPECT_NE(first.epoch, 0u);

  Write({{kMainPid, 1}, {200, 5}, {300, 7}});
  ServerCounters more = counters_.Read(place_);
  EXPECT_EQ(static_cast<uint64_t>(more.sent), Printed().sent);
  EXPECT_EQ(static_cast<uint64_t>(more.received), Printed().received);
  EXPECT_EQ(more.epoch, first.epoch);
  EXPECT_EQ(prints_, 1);
  EXPECT_EQ(pauses_, 0);
}

// Once two reads agree the file is watched rather than traversed: the watch
// must never hide a change, wherever in the file it lies.
TEST_P(SambaProfileCountersTest, AFileThatStandsStillIsWatchedAndAChangeIsReadAtOnce) {
  std::vector<std::pair<uint32_t, uint64_t>> processes = {{kMainPid, 1}};
  for (uint32_t pid = 200; pid < 240; ++pid) processes.push_back({pid, pid});
  Write(processes);
  for (int read = 0; read < 4; ++read) {
    ServerCounters still = counters_.Read(place_);
    ASSERT_EQ(still.result, CounterRead::kOk) << "read " << read;
    EXPECT_EQ(static_cast<uint64_t>(still.sent), Printed().sent) << "read " << read;
  }
  for (uint32_t changed : {kMainPid, 239u}) {
    SCOPED_TRACE("process " + std::to_string(changed) + " moved bytes");
    for (auto& [pid, seed] : processes) seed += pid == changed;
    Write(processes);
    ServerCounters moved = counters_.Read(place_);
    EXPECT_EQ(static_cast<uint64_t>(moved.sent), Printed().sent);
    EXPECT_EQ(static_cast<uint64_t>(moved.received), Printed().received);
    for (int read = 0; read < 3; ++read) counters_.Read(place_);
  }
  EXPECT_EQ(prints_, 1);
}

TEST_P(SambaProfileCountersTest, LearnsAgainForAnotherSmbdOrAnotherMagic) {
  Write({{kMainPid, 1}});
  ASSERT_EQ(counters_.Read(place_).result, CounterRead::kOk);
  ASSERT_EQ(prints_, 1);

  place_.smbd.binaryModifiedNs = 99;  // the same process runs another program
  EXPECT_EQ(counters_.Read(place_).result, CounterRead::kOk);
  EXPECT_EQ(prints_, 2);

  Write({{kMainPid, 1}}, kMagic + 1);
  ServerCounters changed = counters_.Read(place_);
  EXPECT_EQ(changed.result, CounterRead::kOk);
  EXPECT_EQ(static_cast<uint64_t>(changed.sent), Printed().sent);
  EXPECT_EQ(prints_, 3);
  EXPECT_EQ(counters_.Source(), "profile database " + place_.profileFile);
}

TEST_P(SambaProfileCountersTest, FallsBackToThePrintedProfileAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string why;
  } cases[] = {
      {"no file", [this] { std::remove(place_.profileFile.c_str()); }, "no such file"},
      {"writable by others", [this] { chmod(place_.profileFile.c_str(), 0666); },
       "smbprofile.tdb is writable by its group and by others"},
      {"in a folder writable by others", [this] { chmod(dir_.path().c_str(), 0757); },
       "smbprofile.tdb lies in " + dir_.path().string() + ", which is writable by others"},
      {"not a tdb", [this] { WriteFileBytes(place_.profileFile, "text"); },
       "not a readable profile file"},
      {"text that fits no record",
       [this] { printed_ = ProfileText(shape_, ProcessSlots(shape_, 9)); }, "could not be learned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write({{kMainPid, 1}, {200, 2}});
    c.spoil();
    // The text printed is the truth: as smbstatus printed it.
    ProfileBytes printed = Printed();
    int printsBefore = prints_;
    ServerCounters counters = counters_.Read(place_);
    EXPECT_EQ(counters.result, CounterRead::kOk);
    EXPECT_EQ(static_cast<uint64_t>(counters.sent), printed.sent);
    EXPECT_EQ(static_cast<uint64_t>(counters.received), printed.received);
    EXPECT_EQ(counters.epoch, 0u) << "a wipe cannot be seen in the sums alone";
    EXPECT_EQ(prints_, printsBefore + 1) << "one run serves calibration and the figures";
    EXPECT_TRUE(counters_.Source().starts_with("smbstatus -P: ")) << counters_.Source();
    EXPECT_NE(counters_.Source().find(c.why), std::string::npos) << counters_.Source();
    const std::string said = counters_.Source();
    counters_.Read(place_);
    EXPECT_EQ(counters_.Source(), said) << "the same each sample, so logged once";
    chmod(place_.profileFile.c_str(), 0644);
    chmod(dir_.path().c_str(), 0700);
  }
}

TEST_P(SambaProfileCountersTest, NoTextIsAReadFailure) {
  std::remove(place_.profileFile.c_str());
  SambaProfileCounters failing([] { return std::nullopt; },
                               [](int64_t) { return std::vector<uint32_t>{}; },
                               [](const std::vector<uint32_t>&) { return std::vector<uint32_t>{}; },
                               [](std::chrono::milliseconds) {});
  EXPECT_EQ(failing.Read(place_).result, CounterRead::kFailed);
}

TEST_P(SambaProfileCountersTest, AWipeOrARestartBeginsANewEpoch) {
  Write({{kMainPid, 3}, {200, 4}});
  ServerCounters before = counters_.Read(place_);
  ASSERT_EQ(before.result, CounterRead::kOk);

  Write({});  // as `profile flush` leaves it
  ServerCounters wiped = counters_.Read(place_);
  EXPECT_EQ(wiped.result, CounterRead::kOk);
  EXPECT_EQ(wiped.sent, 0);
  EXPECT_NE(wiped.epoch, before.epoch);
  EXPECT_EQ(pauses_, 1) << "a fall is read again before it counts as a wipe";

  Write({{200, 1}});
  ServerCounters after = counters_.Read(place_);
  EXPECT_EQ(after.epoch, wiped.epoch);

  place_.smbd.pid = kMainPid + 1;
  Write({});
  ServerCounters restarted = counters_.Read(place_);
  EXPECT_NE(restarted.epoch, wiped.epoch);
  EXPECT_NE(restarted.epoch, 0u);
}

// A read that misses an exiting process's record while it is merged into the
// main smbd's record is lower, but the same counters.
TEST_P(SambaProfileCountersTest, ADipThatIsGoneOnTheRereadKeepsTheEpoch) {
  Write({{kMainPid, 3}, {200, 4}});
  ServerCounters before = counters_.Read(place_);
  Write({{kMainPid, 3}});  // the worker's record missing
  onPause_ = [&] {         // and merged into the main's
    WriteSlots({{kMainPid, Sum({ProcessSlots(shape_, 3), ProcessSlots(shape_, 4)})}});
  };
  ServerCounters dipped = counters_.Read(place_);
  EXPECT_EQ(pauses_, 1);
  EXPECT_EQ(dipped.epoch, before.epoch);
  EXPECT_EQ(static_cast<uint64_t>(dipped.sent), Printed().sent) << "the reread's figures";

  // The main smbd's own record falling is a wipe even when others grew more.
  onPause_ = [] {};
  Write({{kMainPid, 1}, {300, 50}});
  EXPECT_NE(counters_.Read(place_).epoch, before.epoch);
}

// What smbstatus -P prints is summed the same way and can dip the same way;
// with no file to compare with, a fall from the last read is read again.
TEST_P(SambaProfileCountersTest, AFallInThePrintedProfileIsReadAgain) {
  std::vector<uint64_t> main = ProcessSlots(shape_, 3);
  std::vector<uint64_t> both = Sum({main, ProcessSlots(shape_, 4)});
  std::remove(place_.profileFile.c_str());
  printed_ = ProfileText(shape_, both);
  ServerCounters before = counters_.Read(place_);
  ASSERT_EQ(before.result, CounterRead::kOk);
  ASSERT_EQ(before.epoch, 0u);

  // A worker's counts missing from one print, merged into the main's by the next.
  printed_ = ProfileText(shape_, main);
  onPause_ = [&] { printed_ = ProfileText(shape_, both); };
  ServerCounters dipped = counters_.Read(place_);
  EXPECT_EQ(pauses_, 1);
  EXPECT_EQ(std::pair(dipped.sent, dipped.received), std::pair(before.sent, before.received));

  // A print that fails when read again leaves the counters as they were.
  printed_ = ProfileText(shape_, main);
  onPause_ = [&] { printFails_ = true; };
  ServerCounters failed = counters_.Read(place_);
  EXPECT_EQ(pauses_, 2);
  EXPECT_EQ(failed.result, CounterRead::kOk);
  EXPECT_EQ(std::pair(failed.sent, failed.received), std::pair(before.sent, before.received));
  printFails_ = false;

  // A fall that stays is given as it is, and nothing fell from there on.
  onPause_ = [] {};
  ServerCounters fell = counters_.Read(place_);
  EXPECT_EQ(pauses_, 3);
  EXPECT_EQ(static_cast<uint64_t>(fell.sent), Printed().sent);
  EXPECT_LT(fell.sent, before.sent);
  counters_.Read(place_);
  EXPECT_EQ(pauses_, 3);
}

// Every settled worker is looked at only when no child of the main smbd has
// a record: on a server with many idle sessions that is every still sample.
TEST_P(SambaProfileCountersTest, ProfilingOffShowsAsSettledWorkersWithoutRecords) {
  struct Case {
    const char* name;
    std::vector<uint32_t> children;
    std::vector<uint32_t> settled;
    CounterRead result;
    bool walked;  // the workers were walked
  } cases[] = {
      {"no workers: idle", {}, {}, CounterRead::kOk, true},
      {"every worker has a record", {200}, {200}, CounterRead::kOk, false},
      {"a worker without a record", {400}, {400}, CounterRead::kNotCounting, true},
      {"one worker of several with a record", {200, 400}, {200, 400}, CounterRead::kOk, false},
      {"a worker with a record not yet settled", {200, 400}, {400}, CounterRead::kOk, false},
      {"a helper without a record", {300}, {}, CounterRead::kOk, true},
  };
  Write({{kMainPid, 1}, {200, 2}});
  for (const Case& c : cases) {
    children_ = c.children;
    settledWorkers_ = c.settled;
    counters_.Read(place_);  // figures that stay put ask for the workers
    workerWalks_ = 0;
    EXPECT_EQ(counters_.Read(place_).result, c.result) << c.name;
    EXPECT_EQ(workerWalks_ > 0, c.walked) << c.name;
  }
  children_ = settledWorkers_ = {400};
  Write({});
  EXPECT_EQ(counters_.Read(place_).result, CounterRead::kNotCounting) << "no records at all";
}

INSTANTIATE_TEST_SUITE_P(Layouts, SambaProfileCountersTest,
                         testing::Values(&Samba417Shape, &Samba423Shape),
                         [](const auto& info) { return info.index == 0 ? "Header8" : "Header16"; });

}  // namespace
