/*
 * Checks that ParseProfileBytes adds every line ending in _inbytes into received and every line
 * ending in _outbytes into sent. Other counters and unparsable values are skipped. found stays
 * false when the text has no byte lines at all.
 */
#include "file_server/counters/samba_profile_text.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::posix;

TEST(SambaProfileText, SumsTheInAndOutByteCountersOnly) {
  const char* text =
      "**** SMBD PROFILE *****************************************************\n"
      "Profiling data from pid 27701\n"
      "syscall_pread_bytes:                                                       900\n"
      "smb2_negprot_count:                                                          1\n"
      "smb2_negprot_inbytes:                                                      226\n"
      "smb2_negprot_outbytes:                                                     284\n"
      "smb2_write_inbytes:                                                    1048576\n"
      "smb2_read_outbytes:                                                 5000000000\n"
      "smb2_find_inbytes:                                                   not-a-number\n"
      "smb2_lock_outbytes:                                                          0\n";
  ProfileBytes bytes = ParseProfileBytes(text);
  EXPECT_TRUE(bytes.found);
  // 226 + 1048576 = 1048802; syscall_pread_bytes and the non-numeric find line are not counted.
  EXPECT_EQ(bytes.received, 226u + 1048576u);
  // 284 + 5000000000 = 5000000284, more than 32 bits can hold, so the sum must be 64-bit.
  EXPECT_EQ(bytes.sent, 284u + 5000000000u);
}

TEST(SambaProfileText, NoByteCountersIsNotFound) {
  // Neither an empty text, a notice, nor a count-only line counts as found.
  for (const char* text : {"", "Profile data unavailable\n", "smb2_negprot_count: 3\n"}) {
    EXPECT_FALSE(ParseProfileBytes(text).found) << text;
  }
}

}  // namespace
