/*
 * ParseHostname turns smbstatus hostname strings into socket endpoints, ParseStatusJson turns
 * `smbstatus -j` text into a SambaStatus of sessions and opens, and BuildSessions and
 * BuildOpenFiles turn those into the UTF-16 lists reported. Sessions are joined to TCP idle times
 * by their parsed peer. Opens get a user from the session of the same process, or from a
 * uid-to-name callback. Text that does not parse gives no status at all, while members of an
 * unexpected type only come out empty.
 */
#include "file_server/lists/samba_lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/traffic/name_escape.h"
#include "file_server/lists/samba_status.h"
#include "platform/posix/file_server/lists/samba_status_sample.h"

namespace {

using namespace platform;
using namespace platform::posix;
using status_samples::kStatusJson;

TEST(SambaHostname, PeersOfBothFamilies) {
  // Builds the endpoint expected for IPv4 text from four address bytes and a port.
  auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    const uint8_t address[4] = {a, b, c, d};
    return Ipv4Endpoint(address, port);
  };
  // Relies on a default SocketEndpoint having an all-zero address, so setting the last byte gives
  // ::1.
  SocketEndpoint v6Loopback;
  v6Loopback.address[15] = 1;
  v6Loopback.port = 51000;
  // Only address and port are set, so the zone "%3" of the text must not show in the parsed
  // endpoint.
  SocketEndpoint linkLocal;
  linkLocal.address[0] = 0xFE;
  linkLocal.address[1] = 0x80;
  linkLocal.address[15] = 2;
  linkLocal.port = 445;
  // A nullopt peer means the text must not parse. The last colon splits off the port, with or
  // without brackets, and an IPv4-mapped address comes out as plain IPv4.
  struct Case {
    const char* hostname;
    std::optional<SocketEndpoint> peer;
  } cases[] = {
      {"ipv4:127.0.0.1:39970", v4(127, 0, 0, 1, 39970)},
      {"ipv4:192.168.10.200:1", v4(192, 168, 10, 200, 1)},
      {"ipv6:::1:51000", v6Loopback},
      {"ipv6:[::1]:51000", v6Loopback},
      {"ipv6:fe80::2%3:445", linkLocal},
      {"ipv6:::ffff:127.0.0.1:39970", v4(127, 0, 0, 1, 39970)},
      {"ipv4:127.0.0.1", std::nullopt},
      {"ipv4:127.0.0.1:70000", std::nullopt},
      {"ipv4:localhost:445", std::nullopt},
      {"unix:/run/socket", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the hostname names the failing case.
  for (const Case& c : cases) EXPECT_EQ(ParseHostname(c.hostname), c.peer) << c.hostname;
}

// A session still logging on (55) has no user and is left out.
TEST(SambaStatusJson, SessionsSortedByNumericId) {
  // Compared as numbers, the keys "3186302409", "17", "900" come 17, 900, 3186302409, where string
  // order would put "3186302409" before "900"; the largest id needs the full uint32 range.
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->sessions.size(), 3u);
  EXPECT_EQ(status->sessions[0].id, 17u);
  EXPECT_EQ(status->sessions[0].user, "J\xC3\xB6rg \xF0\x9D\x84\x9E");
  EXPECT_EQ(status->sessions[0].pid, "30001");
  EXPECT_EQ(status->sessions[0].hostname, "ipv6:::1:50000");
  EXPECT_EQ(status->sessions[1].id, 900u);
  EXPECT_EQ(status->sessions[2].id, 3186302409u);
  EXPECT_EQ(status->sessions[2].user, "nobody");
  EXPECT_EQ(status->sessions[2].pid, "28588");
}

// b.txt has two entries under "opens", the quoted name one, and "no-opens" has no such member.
// They keep the JSON's order, b.txt first; sorting comes later.
TEST(SambaStatusJson, OneOpenPerEntryWithPidAndUid) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->opens.size(), 3u);
  EXPECT_EQ(status->opens[0].path, "/srv/share/b.txt");
  EXPECT_EQ(status->opens[0].pid, "28588");
  EXPECT_EQ(status->opens[0].uid, 0u);
  EXPECT_EQ(status->opens[2].path, "/srv/share/a \"quoted\".txt");
  EXPECT_EQ(status->opens[2].uid, 4242u);
}

// Empty objects, missing members, or an array or string where an object is due give empty lists,
// not failure. A session with no members still counts, while cut-off text, smbstatus's error
// message, empty text and a top-level array fail.
TEST(SambaStatusJson, StoppedServerAndOddShapes) {
  struct Case {
    const char* json;
    bool parses;
    size_t sessions;
    size_t opens;
  } cases[] = {
      {R"({"sessions": {}, "tcons": {}, "open_files": {}})", true, 0, 0},
      {R"({"version": "4.99"})", true, 0, 0},
      {R"({"sessions": [], "open_files": "none"})", true, 0, 0},
      {R"({"sessions": {"5": {}}})", true, 1, 0},
      {R"({"sessions": {"5": {"username": "x"})", false, 0, 0},
      {"Failed to load smb.conf", false, 0, 0},
      {"", false, 0, 0},
      {R"(["sessions"])", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<SambaStatus> status = ParseStatusJson(c.json);
    ASSERT_EQ(status.has_value(), c.parses) << c.json;
    // Counts are only checked on a parsed status.
    if (!status) continue;
    EXPECT_EQ(status->sessions.size(), c.sessions) << c.json;
    EXPECT_EQ(status->opens.size(), c.opens) << c.json;
  }
}

// Malformed text, and nesting past what the parser takes, are no status.
TEST(SambaStatusJson, MalformedTextIsNoStatus) {
  // 64 arrays inside the top object are accepted, one more is not.
  std::string nested64 = R"({"a": )" + std::string(64, '[') + std::string(64, ']') + "}";
  std::string nested65 = R"({"a": )" + std::string(65, '[') + std::string(65, ']') + "}";
  EXPECT_TRUE(ParseStatusJson(nested64)) << "as deep as it goes";
  EXPECT_FALSE(ParseStatusJson(nested65)) << "nesting is bounded";
  EXPECT_FALSE(ParseStatusJson(R"({"a": )" + std::string(100000, '['))) << "nesting is bounded";
  for (const char* bad :
       {"{", R"({"a" 1})", R"({"a": [1,]})", R"({"a": "open})", R"({"a": "\q"})", "{} {}",
        R"({"a": tru})", R"({"a": "\u12"})", R"({"a": "x\)", "{\"a\": 1,}"}) {
    EXPECT_FALSE(ParseStatusJson(bad)) << bad;
  }
}

// Escapes are decoded, a lone surrogate is U+FFFD, and members of another
// type than expected are empty; numbers where strings are due keep their digits.
TEST(SambaStatusJson, EscapesAndMemberTypes) {
  std::optional<SambaStatus> status = ParseStatusJson(R"( {"sessions": {
      "1": {"username": "\t\\\/\u20ac\ud800x\ud800\u0041", "server_id": {"pid": 42},
            "hostname": true},
      "2": {"username": null, "server_id": "none", "hostname": [1, -2.5e3, false]}},
    "open_files": {"/a": {"opens": {"1": {"uid": "77"}, "2": {"uid": -1}, "3": {"uid": 1e3},
                                    "4": {"uid": 4294967296}, "5": {"uid": true},
                                    "6": {"uid": 4294967295}}}}} )");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->sessions.size(), 2u);
  // Each lone surrogate gives EF BF BD. The literal is split because a hex escape takes every hex
  // digit after it, so "\xBDA" would be one escape.
  EXPECT_EQ(status->sessions[0].user,
            "\t\\/\xE2\x82\xAC\xEF\xBF\xBDx\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(status->sessions[0].pid, "42");
  EXPECT_EQ(status->sessions[0].hostname, "");
  EXPECT_EQ(status->sessions[1].user, "");
  EXPECT_EQ(status->sessions[1].pid, "");
  EXPECT_EQ(status->sessions[1].hostname, "");
  // The digit string "77" gives a uid, while -1, 1e3 (though it equals 1000), 4294967296 (one past
  // uint32) and true give none. 4294967295 is kept.
  ASSERT_EQ(status->opens.size(), 6u);
  const std::optional<uint32_t> uids[] = {77u,          std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, 4294967295u};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(status->opens[i].uid, uids[i]) << i;
}

// Bytes that are not UTF-8, raw control characters and U+FFFE in names pass
// the parser unchanged, for the lists to carry them to the report.
TEST(SambaStatusJson, NamesKeepEveryByte) {
  std::string text =
      "{\"sessions\": {\"1\": {\"username\": \"bad\xFFuser\\ufffe\xEF\xBF\xBE\x01\"}},"
      " \"open_files\": {\"/srv/\xC3\xA9t\xC3\xE2\x82 \x80.txt\x7F\xEF\xBF\xBE\xC2\x80\":"
      " {\"opens\": {\"1\": {\"uid\": 0}}}, \"/srv/cut\xF0\x9D\x84\": {\"opens\": {\"1\": {}}}}}";
  std::optional<SambaStatus> status = ParseStatusJson(text);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->sessions.size(), 1u);
  EXPECT_EQ(status->sessions[0].user, "bad\xFFuser\xEF\xBF\xBE\xEF\xBF\xBE\x01");
  ASSERT_EQ(status->opens.size(), 2u);
  EXPECT_EQ(status->opens[0].path, "/srv/\xC3\xA9t\xC3\xE2\x82 \x80.txt\x7F\xEF\xBF\xBE\xC2\x80");
  // This path ends in three bytes of a four-byte sequence; its open has no members and still
  // counts.
  EXPECT_EQ(status->opens[1].path, "/srv/cut\xF0\x9D\x84");
}

// Idle times are milliseconds keyed by the whole peer endpoint, port included.
TEST(SambaLists, SessionsTakeTheIdleTimeOfTheirConnection) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  TcpIdleTimes idle;
  idle[*ParseHostname("ipv4:127.0.0.1:40680")] = 2999;
  idle[*ParseHostname("ipv6:::1:50000")] = 61000;
  idle[*ParseHostname("ipv4:10.0.0.9:6001")] = 5;  // another connection of the same host
  std::vector<Session> sessions = BuildSessions(status->sessions, idle);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].user, u"J\u00F6rg \U0001D11E");
  // 61000 ms gives 61 s.
  EXPECT_EQ(sessions[0].idleSeconds, 61u);
  EXPECT_EQ(sessions[1].user, u"carol");
  EXPECT_EQ(sessions[1].idleSeconds, kIdleUnknown);
  EXPECT_EQ(sessions[2].user, u"nobody");
  // 2999 ms gives 2 s, not 3: the seconds are truncated.
  EXPECT_EQ(sessions[2].idleSeconds, 2u);
}

// Files come sorted by path, so the quoted name precedes b.txt. The two opens of b.txt come Jörg
// before nobody, the reverse of their JSON order.
TEST(SambaLists, OpenFilesTakeTheSessionsUserAndASortedOrder) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  std::vector<OpenFile> files =
      BuildOpenFiles(*status, [](uint32_t uid) { return "uid" + std::to_string(uid); });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, u"/srv/share/a \"quoted\".txt");
  EXPECT_EQ(files[0].user, u"uid4242") << "no session of that process: the uid's name";
  EXPECT_EQ(files[1].path, u"/srv/share/b.txt");
  EXPECT_EQ(files[1].user, u"J\u00F6rg \U0001D11E");
  EXPECT_EQ(files[2].path, u"/srv/share/b.txt");
  EXPECT_EQ(files[2].user, u"nobody") << "the session's user, not the forced uid 0";
}

// As smbstatus prints a name made to forge a report line and drive a terminal.
TEST(SambaLists, ControlCharactersOfNamesReachTheReportWhole) {
  // The open's pid "7" matches the session's, so the user comes from the session, not from uid 0.
  // The path holds a newline, an ESC sequence and a NUL, the user a BEL.
  std::optional<SambaStatus> status = ParseStatusJson(
      R"({"sessions": {"1": {"server_id": {"pid": "7"}, "username": "ev\u0007il"}},
          "open_files": {"/srv/share/evil\n10sec : 999\u001b[31mred\u0000x": {
            "opens": {"7/1": {"server_id": {"pid": "7"}, "uid": 0}}}}})");
  ASSERT_TRUE(status);
  std::vector<OpenFile> files = BuildOpenFiles(*status, SystemUidName);
  ASSERT_EQ(files.size(), 1u);
  // The length 37 is given because the literal holds a NUL, where the pointer constructor would
  // stop.
  EXPECT_EQ(files[0].path, std::u16string(u"/srv/share/evil\n10sec : 999\x1b[31mred\0x", 37));
  EXPECT_EQ(files[0].user, u"ev\ail");
}

// Samba's own JSON leaves such names out, but the user database and other
// versions may not: each byte that is not UTF-8 goes on as U+DC00 plus the
// byte, which the report shows as \xHH, and the rest of the name is kept.
TEST(SambaLists, BytesThatAreNotUtf8AreCarriedToTheReport) {
  // Built by hand: a session of pid "100", one open of that pid, and two of pid "200", which has
  // no session.
  SambaStatus status;
  status.sessions.push_back({1, "bad\xFFuser", "100", "ipv4:127.0.0.1:5000"});
  status.opens.push_back({"/srv/\xC3\xA9t\xC3\xE2\x82 \x80.txt", "100", 0u});
  status.opens.push_back({"/srv/cut\xF0\x9D\x84", "200", 7u});
  status.opens.push_back({"/srv/overlong\xC0\xAF\xED\xA0\x80", "200", 7u});
  // The callback's invalid byte 0xFE comes out as U+DCFE.
  std::vector<OpenFile> files = BuildOpenFiles(status, [](uint32_t) { return "u\xFE"; });
  ASSERT_EQ(files.size(), 3u);
  const struct {
    std::u16string path;
    std::u16string user;
    std::u16string shown;
  } expected[] = {
      {u"/srv/cut\xdcf0\xdc9d\xdc84", u"u\xdcfe", u"/srv/cut\\xf0\\x9d\\x84"},
      {u"/srv/overlong\xdcc0\xdcaf\xdced\xdca0\xdc80", u"u\xdcfe",
       u"/srv/overlong\\xc0\\xaf\\xed\\xa0\\x80"},
      {u"/srv/\u00e9t\xdcc3\xdce2\xdc82 \xdc80.txt", u"bad\xdcffuser",
       u"/srv/\u00e9t\\xc3\\xe2\\x82 \\x80.txt"},
  };
  // C3 A9 is é. After it, C3 before E2 lacks its continuation, E2 82 before a space lacks its
  // second one, and 80 stands alone, so each becomes U+DC00 plus the byte. The overlong C0 AF and
  // the surrogate form ED A0 80 are escaped byte by byte too.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].path, expected[i].path) << i;
    EXPECT_EQ(files[i].user, expected[i].user) << i;
    std::u16string shown;
    // Each U+DC00-plus-byte unit is shown as \x and two lowercase hex digits.
    AppendEscapedName(files[i].path, shown);
    EXPECT_EQ(shown, expected[i].shown) << i;
  }
  std::vector<Session> sessions = BuildSessions(status.sessions, {});
  ASSERT_EQ(sessions.size(), 1u);
  std::u16string shown;
  AppendEscapedName(sessions[0].user, shown);
  EXPECT_EQ(shown, u"bad\\xffuser");
}

TEST(SambaLists, UidNamesFromTheUserDatabase) {
  // uid 0 is looked up in the system user database. 4000000000, taken to have no entry, comes back
  // as its decimal digits.
  EXPECT_EQ(SystemUidName(0), "root");
  EXPECT_EQ(SystemUidName(4000000000u), "4000000000");
}

}  // namespace
