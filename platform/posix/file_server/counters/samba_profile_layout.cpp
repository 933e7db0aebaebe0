/*
 * Learns where the byte counters lie in smbprofile.tdb record values by matching the slots
 * `smbstatus -P` prints against scans of the records. ParseProfileSlots turns the text into named
 * counts in print order. CalibrateProfileLayout takes the single record group whose size fits
 * those slots plus a one- or two-word header, requires it in the earlier scan too, and checks each
 * printed count against both scans' sums. The _inbytes and _outbytes slots give the word indexes
 * that are summed later. ReadSmbdIdentity ties a layout to the smbd's pid and program file.
 */
#include "file_server/counters/samba_profile_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace platform::posix {
namespace {

constexpr size_t kWord = sizeof(uint64_t);
// Far above any Samba's 655 slots; a longer text is not a profile.
constexpr size_t kMaxSlots = 100000;

std::string_view Trim(std::string_view text) { return text::Trim(text, " \t\r"); }

// Only ASCII letters, digits and underscores, and at least one of them.
bool IsSlotName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The whole trimmed text must be one unsigned decimal. Empty text, a sign, trailing text or a
// value past 2^64-1 gives nothing.
std::optional<uint64_t> ParseCount(std::string_view text) {
  text = Trim(text);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const ProfileRecordGroup* FindGroup(const ProfileScan& scan, uint32_t valueSize, uint64_t magic) {
  for (const ProfileRecordGroup& group : scan) {
    if (group.valueSize == valueSize && group.magic == magic) return &group;
  }
  return nullptr;
}

}  // namespace

// For example, 16 bytes (magic and one slot) passes; 8 or 20 bytes do not.
bool IsWellFormedProfileValue(size_t size) { return size >= 2 * kWord && size % kWord == 0; }

std::optional<std::vector<PrintedProfileSlot>> ParseProfileSlots(std::string_view text,
                                                                 std::string* error) {
  std::vector<PrintedProfileSlot> slots;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    // Blank lines and lines starting with **** (section titles) are skipped, though the line
    // numbers in errors still count them.
    if (line.empty() || line.starts_with("****")) continue;
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !IsSlotName(name)) {
      *error = "line " + std::to_string(lineNumber) + " is not `name: value`";
      return std::nullopt;
    }
    std::string_view values = line.substr(colon + 1);
    // A line with commas is a bucket line: `x: 1,2,3` gives slots x[0], x[1] and x[2]. An empty
    // value, as after a trailing comma, fails the whole parse.
    bool bucketLine = values.find(',') != std::string_view::npos;
    for (size_t index = 0;; ++index) {
      size_t comma = values.find(',');
      std::optional<uint64_t> value = ParseCount(values.substr(0, comma));
      if (!value) {
        *error = "line " + std::to_string(lineNumber) + " has a value that is not a count";
        return std::nullopt;
      }
      std::string slotName(name);
      if (bucketLine) slotName += "[" + std::to_string(index) + "]";
      slots.push_back({std::move(slotName), *value});
      if (slots.size() > kMaxSlots) {
        *error = "more than " + std::to_string(kMaxSlots) + " slots";
        return std::nullopt;
      }
      if (comma == std::string_view::npos) break;
      values = values.substr(comma + 1);
    }
  }
  if (slots.empty()) {
    *error = "no counter slots printed";
    return std::nullopt;
  }
  return slots;
}

ProfileCalibration CalibrateProfileLayout(const ProfileScan& before, const ProfileScan& after,
                                          std::string_view text) {
  ProfileCalibration result;
  std::optional<std::vector<PrintedProfileSlot>> slots = ParseProfileSlots(text, &result.error);
  if (!slots) return result;
  const size_t slotBytes = slots->size() * kWord;

  const ProfileRecordGroup* match = nullptr;
  for (const ProfileRecordGroup& group : after) {
    // The value must be the slots plus an 8-byte header (magic) or a 16-byte one (magic and flag
    // word). For 655 slots that is 5248 or 5256 bytes. A second group of either size makes the
    // match ambiguous.
    if (group.valueSize != slotBytes + kWord && group.valueSize != slotBytes + 2 * kWord) continue;
    if (match) {
      result.error =
          "records of more than one layout have " + std::to_string(slots->size()) + " slots";
      return result;
    }
    match = &group;
  }
  if (!match) {
    result.error = "no record holds the " + std::to_string(slots->size()) + " printed slots";
    return result;
  }
  // The same shape must also be in the scan taken before printing, since the range check below
  // needs both sums.
  const ProfileRecordGroup* earlier = FindGroup(before, match->valueSize, match->magic);
  if (!earlier) {
    result.error = "the records changed while the profile was printed";
    return result;
  }

  ProfileLayout layout;
  layout.valueSize = match->valueSize;
  layout.headerSize = static_cast<uint32_t>(match->valueSize - slotBytes);
  layout.magic = match->magic;
  // Slot i sits at word headerSize/8 + i, so with a 16-byte header slot 0 is word 2. wordSums
  // holds valueSize/8 words, so every index stays in range.
  const size_t firstWord = layout.headerSize / kWord;
  for (size_t slot = 0; slot < slots->size(); ++slot) {
    const PrintedProfileSlot& printed = (*slots)[slot];
    const uint32_t word = static_cast<uint32_t>(firstWord + slot);
    // The printed value was taken between the two scans, so it must lie between their sums,
    // whichever is larger. Sums of 100 and 140 pass a printed 120 but not 90.
    uint64_t low = std::min(earlier->wordSums[word], match->wordSums[word]);
    uint64_t high = std::max(earlier->wordSums[word], match->wordSums[word]);
    if (printed.value < low || printed.value > high) {
      result.error = printed.name + " prints " + std::to_string(printed.value) +
                     " but the records sum to " + std::to_string(earlier->wordSums[word]) +
                     " and " + std::to_string(match->wordSums[word]);
      return result;
    }
    // Every slot whose name ends in _inbytes or _outbytes adds its word, and a byte read sums them
    // all.
    if (EndsWith(printed.name, "_inbytes")) layout.inbyteWords.push_back(word);
    if (EndsWith(printed.name, "_outbytes")) layout.outbyteWords.push_back(word);
  }
  if (layout.inbyteWords.empty() || layout.outbyteWords.empty()) {
    result.error = "no _inbytes and _outbytes slots printed";
    return result;
  }
  result.layout = std::move(layout);
  return result;
}

std::optional<SmbdIdentity> ReadSmbdIdentity(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  struct stat binary {};
  // stat follows /proc/<pid>/exe to the program file; it fails when the process is gone or cannot
  // be inspected.
  if (stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &binary) != 0) return std::nullopt;
  return SmbdIdentity{
      pid, static_cast<uint64_t>(binary.st_dev), static_cast<uint64_t>(binary.st_ino),
      static_cast<int64_t>(binary.st_mtim.tv_sec) * 1000000000 + binary.st_mtim.tv_nsec};
}

}  // namespace platform::posix
