/*
 * Sums the byte counters out of text such as `smbstatus -P` prints, one `name: value` pair per
 * line, into a sent total and a received total.
 */
#include "file_server/counters/samba_profile_text.h"

#include <optional>

#include "io/text.h"
#include "text/ascii.h"

namespace platform::posix {
namespace {

std::string_view Trim(std::string_view text) { return text::Trim(text, " \t\r\n"); }

}  // namespace

ProfileBytes ParseProfileBytes(std::string_view text) {
  constexpr std::string_view kOut = "_outbytes:", kIn = "_inbytes:";
  ProfileBytes bytes;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The name keeps its colon, so a line `x_outbytes: 10` matches kOut; lines with no colon, with
    // another name or with a value that does not parse are skipped and leave found as it was.
    std::string_view name = Trim(line.substr(0, colon + 1));
    uint64_t* sum = name.ends_with(kOut)  ? &bytes.sent
                    : name.ends_with(kIn) ? &bytes.received
                                          : nullptr;
    if (!sum) continue;
    std::optional<uint64_t> value = ParseNumber<uint64_t>(Trim(line.substr(colon + 1)));
    if (!value) continue;
    *sum += *value;
    bytes.found = true;
  }
  return bytes;
}

}  // namespace platform::posix
