// The settings file: any bytes read without harm, and every value is either
// the caller's default or the number its record says, in 32 bits.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/settings/registry_settings.h"
#include "fuzz_check.h"
#include "profile_files/ini_document.h"
#include "registry/settings_registry.h"
#include "support/scratch_file.h"

namespace {

using platform::posix::ClassifyLine;
using platform::posix::IniDocument;
using platform::posix::IniFields;

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE\\";
constexpr size_t kMaxLookUps = 32;
constexpr uint32_t kDefaults[] = {0x5eed0001, 0x5eed0002};

// Subkey and name pairs to look up: the agent's own settings and the records
// of the file.
std::vector<std::pair<std::string, std::string>> LookUps(const IniDocument& document,
                                                         std::string_view text) {
  std::vector<std::pair<std::string, std::string>> found = {
      {kAgentSettingsKey, "log_yes"},
      {kAgentSettingsKey, "log_size_limit"},
      {kAgentSettingsKey, "log_payload_dump_yes"}};
  std::optional<std::string> subkey;
  for (size_t i = 0; i < document.lines().size() && found.size() < kMaxLookUps; ++i) {
    IniFields fields = ClassifyLine(document.Content(text, 0, i));
    if (fields.kind == IniFields::Kind::kSection) {
      subkey.reset();
      if (fields.name.size() >= kRoot.size() && fields.name.substr(0, kRoot.size()) == kRoot)
        subkey = fields.name.substr(kRoot.size());
    } else if (fields.kind != IniFields::Kind::kBlank && subkey) {
      found.emplace_back(*subkey, fields.name);
    }
  }
  return found;
}

// Our own reading of a number as the settings file documents it: decimal, or
// hexadecimal after 0x, nothing else on the line's value, within 32 bits.
std::optional<uint32_t> DocumentedNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hex)) return std::nullopt;
  }
  std::string digits(text);
  errno = 0;
  unsigned long long number = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE || number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file("agent.conf");
  std::string text(reinterpret_cast<const char*>(data), size);
  file.Replace(text);
  platform::posix::SettingsRegistry registry(file.path());
  IniDocument document(text);

  for (const auto& [subkey, name] : LookUps(document, text)) {
    // Names reach the registry as C strings.
    if (subkey.find('\0') != std::string::npos || name.find('\0') != std::string::npos) continue;
    uint32_t first = ReadRegistryDword(registry, subkey.c_str(), name.c_str(), kDefaults[0]);
    uint32_t second = ReadRegistryDword(registry, subkey.c_str(), name.c_str(), kDefaults[1]);
    std::string line;
    std::optional<uint32_t> documented;
    if (document.LookUpRecord(std::string(kRoot) + subkey, name, line)) {
      IniFields fields = ClassifyLine(line);
      if (fields.hasValue) documented = DocumentedNumber(fields.value);
    }
    if (documented) {
      FUZZ_CHECK(first == *documented && second == *documented);
    } else {
      FUZZ_CHECK(first == kDefaults[0] && second == kDefaults[1]);
    }

    // Read alone, the number is the documented one, or there is none.
    platform::Result<uint32_t> number = registry.ReadNumber(subkey, name);
    FUZZ_CHECK(documented ? number && *number == *documented : !number);
  }
  return 0;
}
