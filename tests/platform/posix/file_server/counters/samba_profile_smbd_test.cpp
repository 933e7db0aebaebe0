/*
 * Starts a private smbd, moves a payload through it and checks the profile tdb against what
 * smbstatus -P prints. The layout is calibrated from scans taken before and after one printing.
 * ReadAsPrinted then takes a read that matches the text, first after the first put and again after
 * a second put and a get. The byte deltas between those two reads are checked. The test is skipped
 * when no private smbd can be run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "file_server/command_output.h"
#include "file_server/counters/samba_profile_layout.h"
#include "file_server/counters/samba_profile_tdb.h"
#include "file_server/counters/samba_profile_text.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"

namespace {

using namespace platform::posix;
using namespace std::chrono_literals;

// 1 MiB, that is 1048576 bytes.
constexpr uint64_t kSize = 1 << 20;
// Request and response headers of the few commands around a transfer.
constexpr uint64_t kOverhead = 4096;

class SambaProfileWithSmbd : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(smbd_.Start()) << "smbd did not answer; see its log in the temp directory";
  }

  std::string PrintedProfile() const {
    std::optional<platform::posix::CommandOutput> output =
        platform::posix::RunCommand({"/usr/bin/smbstatus", "-s", smbd_.Conf(), "-P"}, 10s);
    EXPECT_TRUE(output && output->exitCode == 0);
    // On failure it returns an empty string, in which ParseProfileBytes finds no counters.
    return output ? output->out : "";
  }

  // A read that equals the text printed right after it, with nothing moving
  // in between: smbd publishes its figures about a second after a transfer.
  ProfileByteRead ReadAsPrinted(const ProfileLayout& layout) const {
    std::this_thread::sleep_for(1500ms);
    // Read, print, read again; if both reads are equal nothing moved around the print, so the sums
    // must equal the text. The loop stops after 50 tries 200 ms apart.
    for (int attempt = 0; attempt < 50; ++attempt) {
      ProfileByteRead first = tdb_.ReadBytes(layout);
      platform::posix::ProfileBytes printed = platform::posix::ParseProfileBytes(PrintedProfile());
      ProfileByteRead second = tdb_.ReadBytes(layout);
      EXPECT_EQ(first.status, ProfileReadStatus::kOk) << ProfileReadStatusText(first.status);
      if (first == second) {
        EXPECT_EQ(first.sent, printed.sent);
        EXPECT_EQ(first.received, printed.received);
        return first;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the counters never held still";
    return {};
  }

  PrivateSmbd smbd_{"count"};
  SambaProfileTdb tdb_{smbd_.Path("cache/smbprofile.tdb")};
};

TEST_F(SambaProfileWithSmbd, SumsEqualWhatSmbstatusPrintsAfterTransfers) {
  WriteFileBytes(smbd_.Path("payload"), std::string(kSize, 'q'));
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + smbd_.Path("payload") + " x")), 0);
  std::this_thread::sleep_for(1500ms);

  ProfileCalibration calibration;
  // Retried up to 20 times, since counters that move outside the range seen by the two scans make
  // calibration refuse.
  for (int attempt = 0; attempt < 20 && !calibration.layout; ++attempt) {
    ProfileScan before, after;
    ASSERT_EQ(tdb_.Scan(&before), ProfileReadStatus::kOk);
    std::string text = PrintedProfile();
    ASSERT_EQ(tdb_.Scan(&after), ProfileReadStatus::kOk);
    calibration = CalibrateProfileLayout(before, after, text);
  }
  ASSERT_TRUE(calibration.layout) << calibration.error;
  // The learned header must be one of the two known sizes, 8 or 16 bytes.
  EXPECT_TRUE(calibration.layout->headerSize == 8 || calibration.layout->headerSize == 16);

  ProfileByteRead start = ReadAsPrinted(*calibration.layout);
  EXPECT_GE(start.received, kSize) << "the first put";

  // The second put adds received bytes and the get adds sent bytes, each about one payload.
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + smbd_.Path("payload") + " y; get x /dev/null")), 0);
  ProfileByteRead end = ReadAsPrinted(*calibration.layout);
  // Each delta lies between kSize and kSize + kOverhead, e.g. 1048576 to 1052672 bytes.
  EXPECT_GE(end.received - start.received, kSize);
  EXPECT_LE(end.received - start.received, kSize + kOverhead);
  EXPECT_GE(end.sent - start.sent, kSize);
  EXPECT_LE(end.sent - start.sent, kSize + kOverhead);
  EXPECT_GE(end.records, 1u) << "the clients' records were merged into the main smbd's";
}

}  // namespace
