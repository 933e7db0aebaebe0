// smbstatus -j's answer as any text: the sessions and open files built from
// it never crash, and their names, escaped for the report, hold no control
// character, no lone surrogate, and cut only between whole escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/traffic/name_escape.h"
#include "file_server/lists/samba_lists.h"
#include "file_server/lists/samba_status.h"

namespace {

constexpr size_t kCut = 58;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void CheckName(const std::u16string& name) {
  std::u16string shown;
  AppendEscapedName(name, shown);
  for (size_t i = 0; i < shown.size(); ++i) {
    char16_t unit = shown[i];
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) std::abort();
    if (IsHigh(unit) && (i + 1 == shown.size() || !IsLow(shown[i + 1]))) std::abort();
    if (IsLow(unit) && (i == 0 || !IsHigh(shown[i - 1]))) std::abort();
  }
  size_t cut = WholeEscapePrefix(shown, kCut);
  if (cut > kCut || cut > shown.size()) std::abort();
  if (cut > 0 && IsHigh(shown[cut - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<platform::posix::SambaStatus> status = platform::posix::ParseStatusJson(text);
  if (!status) return 0;
  // No user database: a uid's name is made of its own bytes, not UTF-8 either.
  auto uidName = [](uint32_t uid) { return std::string(1, static_cast<char>(uid & 0xFF)); };
  for (const platform::OpenFile& file : platform::posix::BuildOpenFiles(*status, uidName)) {
    CheckName(file.path);
    CheckName(file.user);
  }
  for (const platform::Session& session : platform::posix::BuildSessions(status->sessions, {}))
    CheckName(session.user);
  return 0;
}
