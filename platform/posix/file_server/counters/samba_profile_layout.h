#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// smbprofile.tdb holds one record per smbd process: a 4-byte pid key, then a
// value of 64-bit words (a magic, maybe a flag word, then one word per counter
// slot in struct order). The struct differs between Samba versions, so its
// shape is learned from `smbstatus -P` rather than compiled in.

// The records of one shape (4-byte key, well-formed value, magic not 0), with
// each 64-bit word of the value summed over them.
struct ProfileRecordGroup {
  uint32_t valueSize = 0;
  uint64_t magic = 0;
  uint32_t records = 0;
  std::vector<uint64_t> wordSums;
};
using ProfileScan = std::vector<ProfileRecordGroup>;

// A value shape worth summing: at least the magic and one slot, whole words.
bool IsWellFormedProfileValue(size_t size);

struct PrintedProfileSlot {
  std::string name;  // a bucket line's slots are "name[i]"
  uint64_t value = 0;
};
// The slots of `smbstatus -P` in print order; nothing when a line is neither a
// section title nor `name: value[,value...]`.
std::optional<std::vector<PrintedProfileSlot>> ParseProfileSlots(std::string_view text,
                                                                 std::string* error);

struct ProfileLayout {
  uint32_t valueSize = 0;
  uint32_t headerSize = 0;  // 8 up to Samba 4.22, 16 from 4.23
  uint64_t magic = 0;
  std::vector<uint32_t> inbyteWords;  // word indexes within the value
  std::vector<uint32_t> outbyteWords;

  bool operator==(const ProfileLayout&) const = default;
};

struct ProfileCalibration {
  std::optional<ProfileLayout> layout;
  std::string error;  // why there is no layout
};

// Learns the layout from `smbstatus -P`'s text, taken between the scans
// `before` and `after`. Every printed slot must lie between its two sums, so a
// wrong guess of the shape cannot pass unnoticed.
ProfileCalibration CalibrateProfileLayout(const ProfileScan& before, const ProfileScan& after,
                                          std::string_view text);

// What the layout was learned under: when the main smbd is another process or
// another program, its struct may differ while the records still look alike.
struct SmbdIdentity {
  int64_t pid = 0;
  uint64_t binaryDevice = 0;
  uint64_t binaryInode = 0;
  int64_t binaryModifiedNs = 0;

  bool operator==(const SmbdIdentity&) const = default;
};
// Nothing when the process is gone or its program cannot be seen.
std::optional<SmbdIdentity> ReadSmbdIdentity(int64_t pid);

}  // namespace platform::posix
