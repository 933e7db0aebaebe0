#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// smbstatus may print names as raw bytes that are not UTF-8, raw control
// characters or lone surrogate escapes, which a strict JSON parser refuses
// along with the whole document. This rewrites such strings so that it takes
// them: a lone surrogate becomes U+FFFD (as nothing could show it) and each
// other byte comes back whole through RawString. Nothing when containers nest
// more deeply than smbstatus would ever, so that no parser has to.
std::optional<std::string> StrictJson(std::string_view text);

// A string as the strict parser decoded it from StrictJson's text, with the
// bytes of the original text back.
std::string RawString(std::string_view decoded);

}  // namespace platform::posix
