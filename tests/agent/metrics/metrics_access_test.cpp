#include "agent/metrics/metrics_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/settings/registry_settings.h"
#include "common/address_allow_list.h"
#include "fake_clock.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

platform::HttpAddress Address(const char* text) { return ParseIpAddress(text).value(); }

class MetricsAccessTest : public testing::Test {
 protected:
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeRegistry registry;
};

// A value that cannot be used is logged and never opens the endpoint wider
// than its default.
TEST_F(MetricsAccessTest, SettingsOrTheirDefaults) {
  struct Case {
    const char* name;
    const char* listen;     // null: not set
    const char* override;   // null: no environment value
    const char* allow;      // null: not set
    const char* webConfig;  // null: not set
    const char* listening;  // as FormatListen gives it
    const char* webConfigPath;
    std::vector<const char*> admitted;
    std::vector<const char*> refused;
    const char* logged;  // "" when nothing
  } cases[] = {
      {"off by default",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "",
       "",
       {"127.0.0.1", "10.1.2.3"},
       {"192.0.2.2"},
       ""},
      {"set",
       "127.0.0.1:9464 [::1]:9464",
       nullptr,
       "192.0.2.0/24",
       "/etc/quorvel/web.yml",
       "127.0.0.1:9464, [::1]:9464",
       "/etc/quorvel/web.yml",
       {"192.0.2.2"},
       {"127.0.0.1"},
       ""},
      {"environment first",
       "127.0.0.1:9464",
       "[::1]:7000",
       nullptr,
       nullptr,
       "[::1]:7000",
       "",
       {"::1"},
       {"2001:db8::1"},
       ""},
      {"empty environment turns it off",
       "127.0.0.1:9464",
       "",
       nullptr,
       nullptr,
       "",
       "",
       {},
       {},
       ""},
      {"without a port: 7142",
       "127.0.0.1, [::1]:9464",
       nullptr,
       nullptr,
       nullptr,
       "127.0.0.1:7142, [::1]:9464",
       "",
       {"127.0.0.1"},
       {"192.0.2.2"},
       ""},
      {"bad listen",
       "127.0.0.1:9464, localhost",
       nullptr,
       nullptr,
       nullptr,
       "",
       "",
       {},
       {},
       "metrics_listen ignored: 'localhost' is not ADDRESS[:PORT] or [IPV6][:PORT]; the metrics "
       "endpoint is off"},
      {"bad environment",
       nullptr,
       "[::1]:99999",
       nullptr,
       nullptr,
       "",
       "",
       {},
       {},
       "QUORVEL_METRICS_LISTEN ignored: '[::1]:99999' is not ADDRESS[:PORT]"},
      {"bad allow",
       "127.0.0.1:9464",
       nullptr,
       "192.0.2.0/24 anyone",
       nullptr,
       "127.0.0.1:9464",
       "",
       {"127.0.0.1"},
       {"192.0.2.2"},
       "metrics_allow ignored: 'anyone' is not an IP address or prefix; only loopback and "
       "private networks may read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry.values.clear();
    if (c.listen) registry.SetString(kAgentSettingsKey, "metrics_listen", c.listen);
    if (c.allow) registry.SetString(kAgentSettingsKey, "metrics_allow", c.allow);
    if (c.webConfig) registry.SetString(kAgentSettingsKey, "metrics_web_config", c.webConfig);
    log.Drain();
    std::optional<std::string> override;
    if (c.override) override = c.override;
    platform::HttpSettings settings = ReadMetricsAccess(registry, clock, log.log, override);
    std::string logged = log.Drain();
    if (*c.logged)
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
    EXPECT_EQ(FormatListen(settings), c.listening);
    EXPECT_EQ(settings.webConfigPath, c.webConfigPath);
    ASSERT_TRUE(settings.admit);
    for (const char* peer : c.admitted) EXPECT_TRUE(settings.admit(Address(peer))) << peer;
    for (const char* peer : c.refused) EXPECT_FALSE(settings.admit(Address(peer))) << peer;
  }
}

TEST_F(MetricsAccessTest, UnreadableWebConfigLeavesTheEndpointOff) {
  registry.SetString(kAgentSettingsKey, "metrics_listen", "127.0.0.1:9464");
  registry.SetDword(kAgentSettingsKey, "metrics_web_config", 1);
  platform::HttpSettings settings = ReadMetricsAccess(registry, clock, log.log, std::nullopt);
  EXPECT_TRUE(settings.listen.empty());
  EXPECT_NE(log.Drain().find("metrics_web_config ignored: not a text value"), std::string::npos);
}

TEST_F(MetricsAccessTest, RefusalsAreLoggedAsMetricsOnceAMinute) {
  platform::HttpSettings settings = ReadMetricsAccess(registry, clock, log.log, std::nullopt);
  log.Drain();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(settings.admit(Address("192.0.2.2")));
  std::string logged = log.Drain();
  EXPECT_EQ(logged.find("metrics refused 192.0.2.2"), logged.rfind("metrics refused 192.0.2.2"))
      << logged;
  EXPECT_NE(logged.find("metrics refused 192.0.2.2"), std::string::npos) << logged;
}

// Refused logins from many addresses, allowed or not, are limited as refused
// peers are, on a count of their own.
TEST_F(MetricsAccessTest, RefusedLoginsAreLoggedAsOftenAsRefusalsAre) {
  platform::HttpSettings settings = ReadMetricsAccess(registry, clock, log.log, std::nullopt);
  log.Drain();
  EXPECT_FALSE(settings.admit(Address("192.0.2.2")));
  for (int round = 0; round < 3; ++round)
    for (int peer = 1; peer <= 12; ++peer)
      settings.loginRefused(Address(("10.0.0." + std::to_string(peer)).c_str()));
  std::string logged = log.Drain();
  EXPECT_NE(logged.find("metrics refused 192.0.2.2"), std::string::npos) << logged;
  size_t lines = 0;
  for (size_t at = 0; (at = logged.find("metrics login refused 10.0.0.", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 10u) << logged;
  EXPECT_EQ(logged.find("metrics login refused 10.0.0.11"), std::string::npos) << logged;
  clock.Advance(60000);
  settings.loginRefused(Address("10.0.0.1"));
  logged = log.Drain();
  EXPECT_NE(logged.find("metrics login refused 26 more in the last minute"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("metrics login refused 10.0.0.1", logged.find("26 more")),
            std::string::npos)
      << logged;
}

}  // namespace
