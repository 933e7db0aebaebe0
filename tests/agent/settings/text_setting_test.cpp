#include "agent/settings/text_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/settings/registry_settings.h"
#include "fake_registry.h"
#include "support/recording_log.h"

namespace {

TEST(ReadTextSetting, GivesTheTextAndLogsOnlyAValueThatCannotBeRead) {
  const std::string unreadableLine = "console_listen ignored: not a text value of at most " +
                                     std::to_string(platform::kRegistryStringLimit - 1) +
                                     " bytes; every address";
  struct Case {
    const char* name;
    void (*set)(platform::FakeRegistry&);
    std::optional<std::string> text;
    std::vector<std::string> lines;
  } cases[] = {
      {"missing", [](platform::FakeRegistry&) {}, std::nullopt, {}},
      {"text",
       [](platform::FakeRegistry& registry) {
         registry.SetString(kAgentSettingsKey, "console_listen", "127.0.0.1");
       },
       "127.0.0.1",
       {}},
      {"a number",
       [](platform::FakeRegistry& registry) {
         registry.SetDword(kAgentSettingsKey, "console_listen", 7);
       },
       std::nullopt,
       {unreadableLine}},
  };
  for (const Case& c : cases) {
    platform::FakeRegistry registry;
    c.set(registry);
    RecordingLog log;
    bool unreadable = false;
    EXPECT_EQ(ReadTextSetting(registry, log, "console_listen", "every address", &unreadable),
              c.text)
        << c.name;
    EXPECT_EQ(log.lines, c.lines) << c.name;
    EXPECT_EQ(unreadable, !c.lines.empty()) << c.name;
  }
}

TEST(LogSettingIgnored, ShowsControlBytesOfTheReasonAsEscapes) {
  RecordingLog log;
  LogSettingIgnored(log, "console_allow", "no address: a\nb\x7f", "the private ranges");
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "console_allow ignored: no address: a\\x0ab\\x7f; the private ranges"});
}

}  // namespace
