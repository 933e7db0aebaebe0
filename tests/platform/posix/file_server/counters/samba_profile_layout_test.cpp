/*
 * Checks that CalibrateProfileLayout learns the record layout of the profile tdb by matching tdb
 * scans against printed profile text, and that SambaProfileTdb::ReadBytes then sums sent and
 * received bytes with that layout. A parameterized fixture builds process records from a Shape,
 * once per header size, and writes them with WriteTdb. It scans the file and passes the scans and
 * the ProfileText output to the calibration. Every ReadBytes call here needs a calibrated or
 * hand-built layout, so calibration comes first in each test. Further tests cover files that
 * cannot be read, parsing of printed slot lines and reading a process identity.
 */
#include "file_server/counters/samba_profile_layout.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_server/counters/samba_profile_tdb.h"
#include "file_server/counters/samba_profile_text.h"
#include "platform/posix/file_server/samba_profile_test_files.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using namespace profile_files;

// Magic written into the process records here; records written with 7 or 9 below must not count as
// this layout.
constexpr uint64_t kMagic = 0x488d9dd508d8a280;

// Empties the per-process list so that a comparison checks only the status, the two sums and the
// record count.
ProfileByteRead WithoutProcesses(ProfileByteRead read) {
  read.processes.clear();
  return read;
}

// Calibration and reading in both header layouts, over files made with libtdb.
class SambaProfileLayout : public testing::TestWithParam<Shape (*)()> {
 protected:
  // Members are built in declaration order (dir_, shape_, tdb_), so the temp directory exists
  // before tdb_ takes a path in it; GetParam yields a shape builder that is called once per test.
  SambaProfileLayout() : shape_(GetParam()()), tdb_(dir_.Path("smbprofile.tdb")) {}

  // The same seed gives the same slots, which the moving-counters test relies on when it starts
  // two vectors from Process(1).
  std::vector<uint64_t> Process(uint64_t seed) const { return ProcessSlots(shape_, seed); }
  Record ProcessRecord(uint32_t pid, const std::vector<uint64_t>& slots,
                       uint64_t magic = kMagic) const {
    // The value is laid out by the shape's header size, so one test body covers both headers.
    return {PidKey(pid), Value(shape_, magic, slots)};
  }
  ProfileScan Scan() const {
    ProfileScan scan;
    // EXPECT rather than ASSERT because this returns a value; on failure the scan comes back as
    // far as it was filled.
    EXPECT_EQ(tdb_.Scan(&scan), ProfileReadStatus::kOk);
    return scan;
  }
  // Calibrates with the file as it is and the text for `printed`.
  ProfileCalibration Calibrate(const std::vector<uint64_t>& printed) const {
    ProfileScan scan = Scan();
    // Passing the same scan as before and after says the file did not change while the text was
    // taken, so each printed slot must equal the record sum exactly.
    return CalibrateProfileLayout(scan, scan, ProfileText(shape_, printed));
  }

  TempDirectory dir_;
  Shape shape_;
  SambaProfileTdb tdb_;
};

// Two process records and two share records; the text sums only the processes, so calibration and
// reading must both skip the share keys.
TEST_P(SambaProfileLayout, LearnsTheLayoutAndReadsWhatTheTextSums) {
  std::vector<uint64_t> main = Process(1), worker = Process(2);
  // The explicit length keeps the trailing NUL byte in the key.
  Record share{std::string("share\0", 6), Value(shape_, 0, Process(50))};
  Record shortShare{std::string("abc\0", 4), Value(shape_, 0, Process(60))};
  ASSERT_TRUE(WriteTdb(tdb_.path(),
                       {ProcessRecord(100, main), ProcessRecord(200, worker), share, shortShare}));

  // The printed text is main plus worker, slot by slot; counting a share record would break the
  // match.
  std::string text = ProfileText(shape_, Sum({main, worker}));
  ProfileScan scan = Scan();
  ProfileCalibration calibration = CalibrateProfileLayout(scan, scan, text);
  ASSERT_TRUE(calibration.layout) << calibration.error;
  EXPECT_EQ(calibration.layout->headerSize, shape_.headerSize);
  EXPECT_EQ(calibration.layout->valueSize, shape_.ValueSize());
  EXPECT_EQ(calibration.layout->magic, kMagic);
  EXPECT_EQ(calibration.layout->inbyteWords.size(), 3u) << "the SMB2 entries only";
  EXPECT_EQ(calibration.layout->outbyteWords.size(), 3u);

  platform::posix::ProfileBytes printed = platform::posix::ParseProfileBytes(text);
  ProfileBytes mainBytes = ParseProfileBytes(ProfileText(shape_, main));
  ProfileBytes workerBytes = ParseProfileBytes(ProfileText(shape_, worker));
  ProfileByteRead read = tdb_.ReadBytes(*calibration.layout);
  // Sorted by pid so that the comparison does not depend on the order in which ReadBytes returns
  // processes.
  std::sort(read.processes.begin(), read.processes.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  // Status kOk, sums equal to the text's, a record count of 2 and one entry per process.
  EXPECT_EQ(read, (ProfileByteRead{ProfileReadStatus::kOk,
                                   printed.sent,
                                   printed.received,
                                   2,
                                   {{100, mainBytes.sent, mainBytes.received},
                                    {200, workerBytes.sent, workerBytes.received}}}))
      << "share records are not process records";
}

// A text one off in its last slot is refused, and the error names the counter that disagrees.
TEST_P(SambaProfileLayout, TextThatDisagreesWithTheRecordsIsRefused) {
  std::vector<uint64_t> main = Process(1);
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, main)}));

  std::vector<uint64_t> changed = main;
  // Only the last slot differs by 1, so the error must point at that slot's printed name.
  changed.back() += 1;
  ProfileCalibration wrongValue = Calibrate(changed);
  EXPECT_FALSE(wrongValue.layout);
  EXPECT_NE(wrongValue.error.find("smb2_write_outbytes prints"), std::string::npos)
      << wrongValue.error;

  // Slots read one place off: the text of a struct with a slot more at the front.
  Shape shifted = shape_;
  // One more line at the front makes each real value sit one slot later in the text.
  shifted.lines.insert(shifted.lines.begin(), Line{"extra_count"});
  // Its first value is not the header's second word, which the 16-byte header keeps at 0:
  // a text that matched it would read every real slot where it lies.
  std::vector<uint64_t> shiftedSlots = main;
  // The leading value is 1, not 0, so it cannot match a zero header word by chance.
  shiftedSlots.insert(shiftedSlots.begin(), 1);
  ProfileScan scan = Scan();
  ProfileCalibration offByOne =
      CalibrateProfileLayout(scan, scan, ProfileText(shifted, shiftedSlots));
  // Header sizes 8 and 16 differ by one 8-byte word, so one extra slot gives a value size that
  // fits the other header; the values still do not match, and calibration must refuse.
  EXPECT_FALSE(offByOne.layout) << "the slot count fits the other header size";

  // With a second extra slot the count fits neither header size.
  shifted.lines.push_back({"more_count"});
  shiftedSlots.push_back(0);
  EXPECT_FALSE(CalibrateProfileLayout(scan, scan, ProfileText(shifted, shiftedSlots)).layout)
      << "a slot count that fits no record";
}

// When counters move between the two scans, each printed slot must lie between its value in before
// and its value in after.
TEST_P(SambaProfileLayout, CountersThatMoveDuringTheTextPassWithinTheirRange) {
  std::vector<uint64_t> early = Process(1), late = Process(1);
  // late = early + 500 in every slot.
  for (uint64_t& slot : late) slot += 500;
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, early)}));
  ProfileScan before = Scan();
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, late)}));
  ProfileScan after = Scan();

  std::vector<uint64_t> between = early;
  // early + 250 lies inside [early, early + 500] for every slot, so calibration succeeds.
  for (uint64_t& slot : between) slot += 250;
  ProfileCalibration calibration =
      CalibrateProfileLayout(before, after, ProfileText(shape_, between));
  EXPECT_TRUE(calibration.layout) << calibration.error;

  std::vector<uint64_t> beyond = late;
  // late + 1 in slot 0 exceeds the after scan and is refused.
  beyond[0] += 1;
  EXPECT_FALSE(CalibrateProfileLayout(before, after, ProfileText(shape_, beyond)).layout);

  // An empty before scan against a full after scan is refused.
  ProfileScan none;
  EXPECT_FALSE(CalibrateProfileLayout(none, after, ProfileText(shape_, between)).layout)
      << "the records appeared while the text was taken";
}

// A record of another magic turns the read into kLayoutChanged but is left out of the sums, and it
// also blocks calibration.
TEST_P(SambaProfileLayout, RecordsOfAnotherMagicAreNotSummedAndCallForCalibration) {
  std::vector<uint64_t> main = Process(1);
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, main)}));
  ProfileCalibration calibration = Calibrate(main);
  ASSERT_TRUE(calibration.layout) << calibration.error;
  ProfileByteRead alone = tdb_.ReadBytes(*calibration.layout);
  ASSERT_EQ(alone.status, ProfileReadStatus::kOk);

  // pid 300 carries magic 7 and the same value size.
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, main), ProcessRecord(300, Process(3), 7)}));
  ProfileByteRead mixed = tdb_.ReadBytes(*calibration.layout);
  // The status changes while the sums and count stay those of the pid 100 record alone.
  EXPECT_EQ(
      WithoutProcesses(mixed),
      (ProfileByteRead{ProfileReadStatus::kLayoutChanged, alone.sent, alone.received, 1, {}}));

  ProfileScan scan = Scan();
  EXPECT_EQ(scan.size(), 2u);
  // Two magics at one slot count leave no single answer, so calibration refuses.
  EXPECT_FALSE(CalibrateProfileLayout(scan, scan, ProfileText(shape_, main)).layout)
      << "two magics with the same slot count leave the layout unknown";

  // A restart with another Samba: other value size, other magic.
  Shape grown = shape_;
  // One more line makes the value one word longer.
  grown.lines.push_back({"smb2_ioctl_inbytes"});
  // The file now holds only a record with magic 9 and a larger value; reading with the old layout
  // reports kLayoutChanged.
  ASSERT_TRUE(WriteTdb(tdb_.path(), {{PidKey(400), Value(grown, 9, ProcessSlots(grown, 4))}}));
  EXPECT_EQ(tdb_.ReadBytes(*calibration.layout).status, ProfileReadStatus::kLayoutChanged);
}

// Values that are cut short, empty, or stored under a non-pid key are skipped without changing the
// status.
TEST_P(SambaProfileLayout, TornAndStrayValuesAreIgnored) {
  std::vector<uint64_t> main = Process(1);
  std::string full = Value(shape_, kMagic, main);
  // Each bad record has a distinct defect; only pid 100 is whole.
  std::vector<Record> records = {
      ProcessRecord(100, main),
      {PidKey(101), full.substr(0, full.size() / 2)},  // torn: the magic, half the slots
      {PidKey(102), full.substr(0, full.size() - 3)},  // not whole words
      {PidKey(103), full.substr(0, 4)},                // shorter than the magic
      {PidKey(104), std::string()},
      {"12345678", full},  // a key that is no pid
  };
  ASSERT_TRUE(WriteTdb(tdb_.path(), records));
  ProfileCalibration calibration = Calibrate(main);
  ASSERT_TRUE(calibration.layout) << calibration.error;
  platform::posix::ProfileBytes printed =
      platform::posix::ParseProfileBytes(ProfileText(shape_, main));
  // kOk and a count of 1: the bad records neither add bytes nor signal a layout change.
  EXPECT_EQ(WithoutProcesses(tdb_.ReadBytes(*calibration.layout)),
            (ProfileByteRead{ProfileReadStatus::kOk, printed.sent, printed.received, 1, {}}));
}

// An empty file reads as zero with kOk, yet calibration against it fails with a "no record" error.
TEST_P(SambaProfileLayout, AnEmptyFileReadsZeroButTeachesNothing) {
  std::vector<uint64_t> main = Process(1);
  ASSERT_TRUE(WriteTdb(tdb_.path(), {ProcessRecord(100, main)}));
  ProfileCalibration calibration = Calibrate(main);
  ASSERT_TRUE(calibration.layout) << calibration.error;

  // As after `profile flush` or a restart.
  ASSERT_TRUE(WriteTdb(tdb_.path(), {}));
  // All-zero sums and no processes, and the status stays kOk.
  EXPECT_EQ(tdb_.ReadBytes(*calibration.layout),
            (ProfileByteRead{ProfileReadStatus::kOk, 0, 0, 0, {}}));
  EXPECT_TRUE(Scan().empty());
  // An all-zero text still has no record to match.
  ProfileCalibration none = Calibrate(std::vector<uint64_t>(shape_.SlotCount()));
  EXPECT_FALSE(none.layout);
  EXPECT_NE(none.error.find("no record"), std::string::npos) << none.error;
}

// The name generator compares the function pointer to label each instance.
INSTANTIATE_TEST_SUITE_P(HeaderSizes, SambaProfileLayout,
                         testing::Values(&Samba417Shape, &Samba423Shape), [](const auto& info) {
                           return info.param == &Samba417Shape ? "Samba417" : "Samba423";
                         });

// Missing, foreign, blocking, writable-by-all and symlinked files each give an error status
// instead of a read.
TEST(SambaProfileTdb, FilesThatCannotBeReadSaySo) {
  TempDirectory dir;
  Shape shape = Samba417Shape();
  // A hand-built layout, so no calibration is needed before ReadBytes.
  ProfileLayout layout{static_cast<uint32_t>(shape.ValueSize()), 8, kMagic, {1}, {2}};
  ProfileScan scan;

  SambaProfileTdb missing(dir.Path("missing.tdb"));
  // A missing file is kNoFile for both ReadBytes and Scan.
  EXPECT_EQ(missing.ReadBytes(layout).status, ProfileReadStatus::kNoFile);
  EXPECT_EQ(missing.Scan(&scan), ProfileReadStatus::kNoFile);

  // A file that is not a tdb is kUnreadable.
  WriteFileBytes(dir.Path("text.tdb"), "not a database\n");
  EXPECT_EQ(SambaProfileTdb(dir.Path("text.tdb")).ReadBytes(layout).status,
            ProfileReadStatus::kUnreadable);

  // The read must fail at once on a FIFO rather than block on its open.
  ASSERT_EQ(mkfifo(dir.Path("fifo.tdb").c_str(), 0644), 0);
  EXPECT_EQ(SambaProfileTdb(dir.Path("fifo.tdb")).ReadBytes(layout).status,
            ProfileReadStatus::kUnreadable)
      << "and no wait for a writer";

  ASSERT_TRUE(
      WriteTdb(dir.Path("open.tdb"), {{PidKey(1), Value(shape, kMagic, ProcessSlots(shape, 1))}}));
  // Mode 0666 is refused.
  ASSERT_EQ(chmod(dir.Path("open.tdb").c_str(), 0666), 0);
  EXPECT_EQ(SambaProfileTdb(dir.Path("open.tdb")).ReadBytes(layout).status,
            ProfileReadStatus::kUnreadable)
      << "anyone could have written it";
  // The link is made first and the mode is then restored to 0644, so only the link remains a
  // reason to refuse.
  ASSERT_EQ(symlink(dir.Path("open.tdb").c_str(), dir.Path("link.tdb").c_str()), 0);
  ASSERT_EQ(chmod(dir.Path("open.tdb").c_str(), 0644), 0);
  EXPECT_EQ(SambaProfileTdb(dir.Path("link.tdb")).ReadBytes(layout).status,
            ProfileReadStatus::kUnreadable);
  // The same file read by its own path is kOk, which shows that the link caused the refusal.
  EXPECT_EQ(SambaProfileTdb(dir.Path("open.tdb")).ReadBytes(layout).status, ProfileReadStatus::kOk);
}

// Header and blank lines are skipped, CRLF is accepted, and a bucket list becomes one indexed slot
// per value in print order.
TEST(SambaProfileSlots, InPrintOrderWithBucketsSpread) {
  std::string error;
  auto slots = ParseProfileSlots(
      "**** SMBD loop ****\n"
      "connect_count:     3\n"
      "\n"
      "smb2_read_buckets: 1,2,3\r\n"
      "smb2_read_inbytes:   18446744073709551615\n",
      &error);
  ASSERT_TRUE(slots) << error;
  std::vector<std::string> names;
  for (const PrintedProfileSlot& slot : *slots) names.push_back(slot.name);
  EXPECT_EQ(names, (std::vector<std::string>{"connect_count", "smb2_read_buckets[0]",
                                             "smb2_read_buckets[1]", "smb2_read_buckets[2]",
                                             "smb2_read_inbytes"}));
  // Index 2 is smb2_read_buckets[1], whose value is 2.
  EXPECT_EQ((*slots)[2].value, 2u);
  // 2^64 - 1, the top of the uint64 range, is accepted.
  EXPECT_EQ((*slots)[4].value, UINT64_MAX);
}

// Each text must both fail and leave an error message: empty, header only, no data, non-numeric,
// empty value, trailing comma, space in the name, negative, and 2^64, which overflows.
TEST(SambaProfileSlots, TextThatIsNoProfileIsRefused) {
  for (const char* text :
       {"", "**** SMBD loop ****\n", "Profiling data unavailable\n", "connect_count: x\n",
        "connect_count:\n", "connect_count: 1,\n", "connect count: 1\n", "connect_count: -1\n",
        "connect_count: 18446744073709551616\n"}) {
    std::string error;
    EXPECT_FALSE(ParseProfileSlots(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// ReadSmbdIdentity gives equal results for repeated reads of one process, a different result for a
// process running another program, and nothing for pid 0 or a negative pid.
TEST(SmbdIdentity, NamesTheProcessAndItsProgram) {
  std::optional<SmbdIdentity> self = ReadSmbdIdentity(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(ReadSmbdIdentity(getpid()), self);
  // A child of ours, whose program a user may always read.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    // _exit skips the parent's atexit and gtest teardown if execl fails.
    _exit(127);
  }
  std::optional<SmbdIdentity> other;
  // At most 200 polls of 10 ms, about 2 s, until the binary inode differs from ours.
  for (int i = 0; i < 200 && !(other && other->binaryInode != self->binaryInode); ++i) {
    usleep(10'000);  // until the child runs its own program
    other = ReadSmbdIdentity(child);
  }
  // Killed and reaped so that no zombie remains.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(other);
  EXPECT_NE(other, self);
  EXPECT_FALSE(ReadSmbdIdentity(0));
  EXPECT_FALSE(ReadSmbdIdentity(-5));
}

}  // namespace
