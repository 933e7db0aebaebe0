/*
 * Tests how ReadConsoleAccess turns the console_listen and console_allow registry values into
 * listening addresses and an admit check, and how RefusalLog limits its refusal lines. Each case
 * writes values into a fake registry, drains the fake log, and compares the logged text and the
 * admitted peers; the RefusalLog tests use tick counts that wrap.
 */
#include "agent/console/console_access.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/console/refusal_log.h"
#include "agent/settings/registry_settings.h"
#include "fake_clock.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

using platform::ConsoleAddress;

ConsoleAddress Address(const char* text) {
  std::optional<IpAddress> address = ParseIpAddress(text);
  // An address that does not parse fails the test, which then goes on with a default address.
  EXPECT_TRUE(address) << text;
  return address.value_or(IpAddress{});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one byte past each match, so overlapping matches count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ConsoleAccessTest : public testing::Test {
 protected:
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeRegistry registry;
};

// A malformed or unreadable setting never widens who may read: it is logged
// and the default taken.
TEST_F(ConsoleAccessTest, SettingsOrTheirDefaults) {
  struct Case {
    const char* name;
    const char* listen;  // null: not set
    const char* allow;   // null: not set
    // Empty when the agent listens on every address.
    std::vector<ConsoleAddress> listening;
    std::vector<const char*> admitted;
    std::vector<const char*> refused;
    const char* logged;  // "" when nothing
  } cases[] = {
      {"defaults",
       nullptr,
       nullptr,
       {},
       {"127.0.0.1", "::1", "10.9.8.7", "fe80::2"},
       {"192.0.2.2", "2001:db8::1"},
       ""},
      {"set",
       "127.0.0.1 ::1",
       "192.0.2.0/24, 2001:db8::/32",
       {Address("127.0.0.1"), Address("::1")},
       {"192.0.2.2", "::ffff:192.0.2.9", "2001:db8::1"},
       {"127.0.0.1", "10.9.8.7"},
       ""},
      {"bad allow entry",
       nullptr,
       "192.0.2.0/24 everyone",
       {},
       {"127.0.0.1", "10.1.1.1"},
       {"192.0.2.2", "8.8.8.8"},
       "console_allow ignored: 'everyone' is not an IP address or prefix; only loopback and "
       "private networks may read"},
      {"empty allow",
       nullptr,
       "",
       {},
       {"127.0.0.1"},
       {"192.0.2.2"},
       "console_allow ignored: the list is empty"},
      {"open to all", nullptr, "0.0.0.0/0 ::/0", {}, {"192.0.2.2", "2001:db8::1"}, {}, ""},
      {"bad listen",
       "127.0.0.1 localhost",
       nullptr,
       {},
       {"127.0.0.1"},
       {"192.0.2.2"},
       "console_listen ignored: 'localhost' is not an IP address; listening on every address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so no value from an earlier case carries over.
    registry.values.clear();
    if (c.listen) registry.SetString(kAgentSettingsKey, "console_listen", c.listen);
    if (c.allow) registry.SetString(kAgentSettingsKey, "console_allow", c.allow);
    log.Drain();
    platform::ConsoleAccess access = ReadConsoleAccess(registry, clock, log.log);
    std::string logged = log.Drain();
    // An empty expected text demands that nothing at all was logged.
    if (*c.logged)
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
    EXPECT_EQ(access.listenAddresses, c.listening);
    ASSERT_TRUE(access.admit);
    for (const char* peer : c.admitted) EXPECT_TRUE(access.admit(Address(peer))) << peer;
    for (const char* peer : c.refused) EXPECT_FALSE(access.admit(Address(peer))) << peer;
  }
}

TEST_F(ConsoleAccessTest, ControlBytesOfAValueAreLoggedEscapedAndTheLineWhole) {
  // The length of 16 keeps the embedded zero and the 0x01 byte, which the log must show as \x00
  // and \x01 without cutting the line there.
  registry.SetString(kAgentSettingsKey, "console_allow", std::string("10.0.0.1 ev\0il\x01x", 16));
  log.Drain();
  ReadConsoleAccess(registry, clock, log.log);
  std::string logged = log.Drain();
  EXPECT_NE(logged.find("console_allow ignored: 'ev\\x00il\\x01x' is not an IP address or "
                        "prefix; only loopback and private networks may read"),
            std::string::npos)
      << logged;
}

TEST_F(ConsoleAccessTest, ValueOfAnotherTypeIsLoggedAndTheDefaultTaken) {
  // Numbers where text is expected are each logged by name and replaced by the defaults: a private
  // address admitted, another refused.
  registry.SetDword(kAgentSettingsKey, "console_allow", 0);
  registry.SetDword(kAgentSettingsKey, "console_listen", 0);
  log.Drain();
  platform::ConsoleAccess access = ReadConsoleAccess(registry, clock, log.log);
  std::string logged = log.Drain();
  EXPECT_NE(logged.find("console_allow ignored: not a text value"), std::string::npos) << logged;
  EXPECT_NE(logged.find("console_listen ignored: not a text value"), std::string::npos) << logged;
  EXPECT_TRUE(access.listenAddresses.empty());
  EXPECT_TRUE(access.admit(Address("192.168.1.1")));
  EXPECT_FALSE(access.admit(Address("192.0.2.1")));
}

TEST_F(ConsoleAccessTest, RefusalsAreLoggedOnceAMinutePerAddress) {
  platform::ConsoleAccess access = ReadConsoleAccess(registry, clock, log.log);
  log.Drain();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(access.admit(Address("192.0.2.2")));
  EXPECT_FALSE(access.admit(Address("2001:db8::7")));
  clock.Advance(59999);
  EXPECT_FALSE(access.admit(Address("192.0.2.2")));
  std::string logged = log.Drain();
  EXPECT_EQ(Count(logged, "console refused 192.0.2.2"), 1u) << logged;
  EXPECT_EQ(Count(logged, "console refused 2001:db8::7"), 1u) << logged;
  clock.Advance(1);
  // At exactly 60000 ms the address is logged again.
  EXPECT_FALSE(access.admit(Address("192.0.2.2")));
  EXPECT_EQ(Count(log.Drain(), "console refused 192.0.2.2"), 1u);
  EXPECT_TRUE(access.admit(Address("127.0.0.1")));
  EXPECT_EQ(log.Drain(), "");
}

IpAddress Numbered(uint32_t n) {
  IpAddress address{};
  // Puts n into the last four bytes, most significant first, leaving the first twelve zero: n =
  // 0x01020304 gives bytes 1, 2, 3, 4.
  for (int i = 0; i < 4; ++i) address[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return address;
}

// Refusals from `count` addresses from `first` on, one a millisecond: how many were
// logged with their address, and the unlogged counts told on the way.
struct Logged {
  uint32_t peers = 0;
  uint32_t unloggedTold = 0;
};

Logged RefuseMany(RefusalLog& refusals, uint32_t first, uint32_t count, uint32_t& tick) {
  Logged logged;
  for (uint32_t n = first; n < first + count; ++n) {
    // The tick advances once per refusal and, passed by reference, carries on into the next call.
    RefusalLog::Decision decision = refusals.Refused(Numbered(n), tick++);
    logged.peers += decision.logPeer;
    logged.unloggedTold += decision.unloggedBefore;
  }
  return logged;
}

TEST(RefusalLog, ManyAddressesGetAFewLinesAMinuteAndACountOfTheRest) {
  RefusalLog refusals;
  // 4096 ms before the wrap.
  uint32_t tick = 0xFFFFF000;  // the tick wraps during the test
  Logged first = RefuseMany(refusals, 0, 300, tick);
  EXPECT_EQ(first.peers, RefusalLog::kLinesPerMinute);
  EXPECT_EQ(first.unloggedTold, 0u);
  // The next minute tells the 290 left over, and logs a few new addresses again.
  tick += RefusalLog::kQuietMs;
  Logged second = RefuseMany(refusals, 1000, 300, tick);
  EXPECT_EQ(second.unloggedTold, 300u - RefusalLog::kLinesPerMinute);
  EXPECT_EQ(second.peers, RefusalLog::kLinesPerMinute);
  // Over an hour of such a flood, the lines stay bounded by the minutes.
  Logged hour;
  for (int minute = 0; minute < 60; ++minute) {
    tick += RefusalLog::kQuietMs;
    // 300 new addresses each minute, 18600 distinct addresses with the first two batches.
    Logged one = RefuseMany(refusals, 100000 + minute * 300, 300, tick);
    hour.peers += one.peers;
    hour.unloggedTold += one.unloggedTold;
  }
  EXPECT_EQ(hour.peers, 60 * RefusalLog::kLinesPerMinute);
  // The memory stays bounded however many distinct addresses were refused.
  EXPECT_LE(refusals.remembered(), RefusalLog::kRemembered);
}

TEST(RefusalLog, OneAddressIsLoggedOnceAMinuteAndItsRepeatsCounted) {
  RefusalLog refusals;
  // 16 ms before the wrap, so the repeats below cross it.
  uint32_t tick = 0xFFFFFFF0;
  EXPECT_TRUE(refusals.Refused(Numbered(5), tick).logPeer);
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(refusals.Refused(Numbered(5), tick + i).logPeer);
  EXPECT_FALSE(refusals.Refused(Numbered(5), tick + RefusalLog::kQuietMs - 1).logPeer);
  RefusalLog::Decision next = refusals.Refused(Numbered(5), tick + RefusalLog::kQuietMs);
  EXPECT_TRUE(next.logPeer);
  // The 99 repeats and the one just under a minute are told with the next logged line.
  EXPECT_EQ(next.unloggedBefore, 100u);
  // A quiet minute passes with nothing to tell.
  RefusalLog::Decision later = refusals.Refused(Numbered(5), tick + 3 * RefusalLog::kQuietMs);
  EXPECT_TRUE(later.logPeer);
  // The count went out with the last line, so none are left.
  EXPECT_EQ(later.unloggedBefore, 0u);
}

}  // namespace
