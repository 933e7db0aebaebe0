#include "text_setting.h"

#include "registry_settings.h"

std::optional<std::string> ReadTextSetting(platform::Registry& registry, EventLog& log,
                                           const char* name, const char* fallback,
                                           bool* unreadable) {
  platform::Result<std::string> text = registry.ReadText(kAgentSettingsKey, name);
  if (text) return *std::move(text);
  if (text.error().failure != platform::Failure::kMissing) {
    if (unreadable) *unreadable = true;
    LogSettingIgnored(log, name,
                      "not a text value of at most " +
                          std::to_string(platform::kRegistryStringLimit - 1) + " bytes",
                      fallback);
  }
  return std::nullopt;
}

namespace {

// A value's control bytes as \xHH: a NUL would end the log line, a line break start another.
std::string Printable(const std::string& text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace

void LogSettingIgnored(EventLog& log, const char* name, const std::string& error,
                       const char* fallback) {
  std::string why = std::string(name) + " ignored: " + Printable(error) + "; " + fallback;
  log.Log(why);
}
