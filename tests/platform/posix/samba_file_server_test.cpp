/*
 * Tests the Samba-backed file server in three layers. Pure functions are checked first: parsing
 * profile counters, testparm output, smbstatus hostnames and smbstatus -j JSON, then turning
 * parsed sessions and opens into UTF-16 lists. Next, SambaFileServer runs shell scripts in place
 * of smbstatus and testparm, while a child process holds the lock on smbd.pid so the server sees
 * smbd as running; these tests cover caching, retry pauses, slow listings and shutdown. Last come
 * tests that use the real tools against a private smbd on loopback and are skipped when it cannot
 * be run. Several tests share kStatusJson as input.
 */
#include "file_server/samba_file_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/traffic/name_escape.h"
#include "file_server/samba_lists.h"
#include "file_server/samba_status.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
using namespace std::chrono_literals;

// ---- Parsing of the tools' answers ----

TEST(SambaProfileText, SumsTheInAndOutByteCountersOnly) {
  // Only *_inbytes and *_outbytes lines count; the syscall and *_count lines are ignored and the
  // non-numeric value is skipped. Received is 226 + 1048576 = 1048802 and sent is 284 + 5000000000
  // = 5000000284, a value past 32 bits.
  const char* text =
      "**** SMBD PROFILE *****************************************************\n"
      "Profiling data from pid 27701\n"
      "syscall_pread_bytes:                                                       900\n"
      "smb2_negprot_count:                                                          1\n"
      "smb2_negprot_inbytes:                                                      226\n"
      "smb2_negprot_outbytes:                                                     284\n"
      "smb2_write_inbytes:                                                    1048576\n"
      "smb2_read_outbytes:                                                 5000000000\n"
      "smb2_find_inbytes:                                                   not-a-number\n"
      "smb2_lock_outbytes:                                                          0\n";
  ProfileBytes bytes = ParseProfileBytes(text);
  EXPECT_TRUE(bytes.found);
  EXPECT_EQ(bytes.received, 226u + 1048576u);
  EXPECT_EQ(bytes.sent, 284u + 5000000000u);
}

TEST(SambaProfileText, NoByteCountersIsNotFound) {
  // Empty text, an unrelated line and a count line alone all lack byte counters.
  for (const char* text : {"", "Profile data unavailable\n", "smb2_negprot_count: 3\n"}) {
    EXPECT_FALSE(ParseProfileBytes(text).found) << text;
  }
}

TEST(SambaProfileText, ParameterValueIsTheTrimmedFirstLine) {
  // Surrounding spaces and every line after the first are dropped; empty input gives an empty
  // value.
  EXPECT_EQ(ParseParameterValue("/run/samba\n"), "/run/samba");
  EXPECT_EQ(ParseParameterValue("  /var/run/samba  \nmore\n"), "/var/run/samba");
  EXPECT_EQ(ParseParameterValue(""), "");
}

TEST(SambaHostname, PeersOfBothFamilies) {
  // Builds an IPv4 endpoint from four octets and a port for the expected values.
  auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    const uint8_t address[4] = {a, b, c, d};
    return Ipv4Endpoint(address, port);
  };
  // Setting byte 15 to 1 gives ::1; the second endpoint is fe80::2 on port 445.
  SocketEndpoint v6Loopback;
  v6Loopback.address[15] = 1;
  v6Loopback.port = 51000;
  SocketEndpoint linkLocal;
  linkLocal.address[0] = 0xFE;
  linkLocal.address[1] = 0x80;
  linkLocal.address[15] = 2;
  linkLocal.port = 445;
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
  for (const Case& c : cases) EXPECT_EQ(ParseHostname(c.hostname), c.peer) << c.hostname;
}

// Shaped as Samba 4.17's `smbstatus -j`, cut to what matters plus some noise.
constexpr const char* kStatusJson = R"json({
  "timestamp": "2026-12-12T14:47:31.596938+0000", "version": "4.17.12-Debian",
  "sessions": {
    "3186302409": {"session_id": "3186302409",
      "server_id": {"pid": "28588", "task_id": "0", "vnn": "4294967295"},
      "uid": 65534, "username": "nobody", "hostname": "ipv4:127.0.0.1:40680",
      "encryption": {"cipher": "-", "degree": "none"}},
    "17": {"session_id": "17", "server_id": {"pid": "30001"}, "uid": 1000,
      "username": "J\u00f6rg \ud834\udd1e", "hostname": "ipv6:::1:50000"},
    "900": {"session_id": "900", "server_id": {"pid": "30002"}, "username": "carol",
      "hostname": "ipv4:10.0.0.9:6000"},
    "55": {"session_id": "55", "server_id": {"pid": "30003"}, "uid": -1, "gid": -1,
      "username": "(auth in progress)", "hostname": "ipv4:10.0.0.7:5000"}
  },
  "tcons": {},
  "open_files": {
    "/srv/share/b.txt": {"service_path": "/srv/share", "filename": "b.txt",
      "opens": {
        "28588/3": {"server_id": {"pid": "28588"}, "uid": 0, "share_file_id": "3"},
        "30001/9": {"server_id": {"pid": "30001"}, "uid": 1000, "share_file_id": "9"}}},
    "/srv/share/a \"quoted\".txt": {"opens": {
        "40000/1": {"server_id": {"pid": "40000"}, "uid": 4242}}},
    "/srv/share/no-opens": {"filename": "no-opens"}
  }
})json";

// A session still logging on (55) has no user and is left out.
TEST(SambaStatusJson, SessionsSortedByNumericId) {
  // Ordered by the id as a number: 17, 900, 3186302409, whereas string order would put
  // "3186302409" before "900". The surrogate pair in session 17's name becomes one four-byte UTF-8
  // sequence.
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

TEST(SambaStatusJson, OneOpenPerEntryWithPidAndUid) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  // One open per entry under "opens": two for b.txt, one for the quoted name, none for the file
  // without "opens", giving 3.
  ASSERT_EQ(status->opens.size(), 3u);
  EXPECT_EQ(status->opens[0].path, "/srv/share/b.txt");
  EXPECT_EQ(status->opens[0].pid, "28588");
  EXPECT_EQ(status->opens[0].uid, 0u);
  EXPECT_EQ(status->opens[2].path, "/srv/share/a \"quoted\".txt");
  EXPECT_EQ(status->opens[2].uid, 4242u);
}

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
    if (!status) continue;
    EXPECT_EQ(status->sessions.size(), c.sessions) << c.json;
    EXPECT_EQ(status->opens.size(), c.opens) << c.json;
  }
}

// Malformed text, and nesting past what the parser takes, are no status.
TEST(SambaStatusJson, MalformedTextIsNoStatus) {
  // The 64-deep nesting parses and the 65-deep does not; 100000 unclosed brackets must fail as
  // well rather than be followed to their end.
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
  EXPECT_EQ(status->sessions[0].user,
            "\t\\/\xE2\x82\xAC\xEF\xBF\xBDx\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(status->sessions[0].pid, "42");
  EXPECT_EQ(status->sessions[0].hostname, "");
  EXPECT_EQ(status->sessions[1].user, "");
  EXPECT_EQ(status->sessions[1].pid, "");
  EXPECT_EQ(status->sessions[1].hostname, "");
  ASSERT_EQ(status->opens.size(), 6u);
  // Uid "77" given as a string is taken; -1, 1e3, 4294967296 (one past the 32-bit maximum) and
  // true give none; 4294967295 is the largest accepted.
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
  EXPECT_EQ(status->opens[1].path, "/srv/cut\xF0\x9D\x84");
}

TEST(SambaLists, SessionsTakeTheIdleTimeOfTheirConnection) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  TcpIdleTimes idle;
  // Idle times are looked up by exact endpoint, host and port: carol's session on port 6000 finds
  // nothing under port 6001 and stays kIdleUnknown. Stored values come out in whole seconds, with
  // 2999 giving 2 and 61000 giving 61.
  idle[*ParseHostname("ipv4:127.0.0.1:40680")] = 2999;
  idle[*ParseHostname("ipv6:::1:50000")] = 61000;
  idle[*ParseHostname("ipv4:10.0.0.9:6001")] = 5;  // another connection of the same host
  std::vector<Session> sessions = BuildSessions(status->sessions, idle);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].user, u"J\u00F6rg \U0001D11E");
  EXPECT_EQ(sessions[0].idleSeconds, 61u);
  EXPECT_EQ(sessions[1].user, u"carol");
  EXPECT_EQ(sessions[1].idleSeconds, kIdleUnknown);
  EXPECT_EQ(sessions[2].user, u"nobody");
  EXPECT_EQ(sessions[2].idleSeconds, 2u);
}

TEST(SambaLists, OpenFilesTakeTheSessionsUserAndASortedOrder) {
  std::optional<SambaStatus> status = ParseStatusJson(kStatusJson);
  ASSERT_TRUE(status);
  // An open takes the user of the session with the same pid; pid 40000 has none, so the uid-name
  // function is called and gives "uid4242". Paths are in ascending order, so the quoted a-file
  // comes before both b.txt opens.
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
  std::optional<SambaStatus> status = ParseStatusJson(
      R"({"sessions": {"1": {"server_id": {"pid": "7"}, "username": "ev\u0007il"}},
          "open_files": {"/srv/share/evil\n10sec : 999\u001b[31mred\u0000x": {
            "opens": {"7/1": {"server_id": {"pid": "7"}, "uid": 0}}}}})");
  ASSERT_TRUE(status);
  std::vector<OpenFile> files = BuildOpenFiles(*status, SystemUidName);
  ASSERT_EQ(files.size(), 1u);
  // The u16string is built with an explicit length of 37 so the embedded NUL is part of it;
  // newline, ESC and BEL come through unescaped, and escaping is left to AppendEscapedName.
  EXPECT_EQ(files[0].path, std::u16string(u"/srv/share/evil\n10sec : 999\x1b[31mred\0x", 37));
  EXPECT_EQ(files[0].user, u"ev\ail");
}

// Samba's own JSON leaves such names out, but the user database and other
// versions may not: each byte that is not UTF-8 goes on as U+DC00 plus the
// byte, which the report shows as \xHH, and the rest of the name is kept.
TEST(SambaLists, BytesThatAreNotUtf8AreCarriedToTheReport) {
  SambaStatus status;
  status.sessions.push_back({1, "bad\xFFuser", "100", "ipv4:127.0.0.1:5000"});
  // Sessions and opens are built directly, since the parser is not needed to produce these bytes.
  status.opens.push_back({"/srv/\xC3\xA9t\xC3\xE2\x82 \x80.txt", "100", 0u});
  status.opens.push_back({"/srv/cut\xF0\x9D\x84", "200", 7u});
  status.opens.push_back({"/srv/overlong\xC0\xAF\xED\xA0\x80", "200", 7u});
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
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].path, expected[i].path) << i;
    EXPECT_EQ(files[i].user, expected[i].user) << i;
    std::u16string shown;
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
  // Uid 0 resolves through the user database; for 4000000000 the result is expected to be the
  // number's digits.
  EXPECT_EQ(SystemUidName(0), "root");
  EXPECT_EQ(SystemUidName(4000000000u), "4000000000");
}

// ---- Scripted tools in place of Samba's ----

// A lock on a pid file held by a child process, as smbd holds its own: this
// process's own lock would not show to its probe.
class LockedPidFile {
 public:
  // The child creates the file if needed, write-locks its first byte with the non-blocking
  // F_SETLK, reports '1' or '0' through the pipe, then pauses forever so the lock stays held. The
  // parent counts it as locked only when it reads '1'; the lock goes when the destructor kills the
  // child.
  explicit LockedPidFile(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = '0';
    locked_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
  }
  ~LockedPidFile() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockedPidFile(const LockedPidFile&) = delete;
  LockedPidFile& operator=(const LockedPidFile&) = delete;
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Mode 0755 so the server can execute the script; it runs under /bin/sh.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

TEST(SambaScriptedTools, SlowStatusRunsOnceForAllOfATicksLists) {
  TempDirectory dir;
  std::string runs = dir.Path("runs");
  WriteFileBytes(dir.Path("status.json"), kStatusJson);
  // The scripted testparm prints the temp directory, the same directory that holds the locked
  // smbd.pid; smbstatus appends a line to `runs` on each run and takes 1.2 s.
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  WriteScript(dir.Path("smbstatus"),
              "echo run >> " + runs + "; sleep 1.2; cat " + dir.Path("status.json"));
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")});
  // As one tick's report asks: the sessions up to ten times, then the open files.
  for (int pass = 0; pass < 10; ++pass) {
    std::vector<Session> sessions;
    ASSERT_TRUE(server.ListSessions(&sessions));
    EXPECT_EQ(sessions.size(), 3u);
  }
  std::vector<OpenFile> files;
  ASSERT_TRUE(server.ListOpenFiles(&files));
  EXPECT_EQ(files.size(), 3u);
  // Ten session listings and one open-file listing share a single smbstatus run.
  EXPECT_EQ(FileLines(runs).size(), 1u) << "smbstatus -j runs";
}

// A clock that runs with the steady clock, moved on by the test on top.
class SkewedClock {
 public:
  // The returned callable captures this, so the clock must outlive any server given it; in these
  // tests it is declared before the server. The skew is atomic so Advance on the test thread does
  // not race with reads made elsewhere.
  void Advance(std::chrono::seconds by) { skewSeconds_ += by.count(); }
  SteadyNow Now() {
    return [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(skewSeconds_); };
  }

 private:
  std::atomic<int64_t> skewSeconds_ = 0;
};

// Whether the process is gone or only a zombie, once a kill sent to it has
// had time to land.
bool ProcessEnded(const std::string& pidText) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The state letter follows ") " after the command name; rfind is used because the name itself
    // may contain ')'. An empty read or Z counts as ended, and polling lasts at most 100 × 100 ms.
    std::string text = ReadFileBytes("/proc/" + pidText + "/stat");
    size_t name = text.rfind(')');
    if (text.empty() || (name != std::string::npos && text.substr(name + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(SambaScriptedTools, FailedListingIsTriedAgainAfterADoublingPause) {
  TempDirectory dir;
  const std::string runs = dir.Path("runs");
  const std::string failing = "echo run >> " + runs + "; exit 1";
  WriteFileBytes(dir.Path("status.json"), kStatusJson);
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  WriteScript(dir.Path("smbstatus"), failing);
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SkewedClock clock;
  SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")}, clock.Now());
  auto listed = [&] {
    std::vector<Session> sessions;
    return server.ListSessions(&sessions);
  };
  auto ran = [&] { return FileLines(runs).size(); };

  // The first failure runs the script; five more calls in the same instant must not run it again.
  EXPECT_FALSE(listed());
  for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(listed());
  EXPECT_EQ(ran(), 1u) << "not run again on every tick";
  // Each pause, as long as the one before and as long again, up to 5 minutes.
  size_t expected = 1;
  // Each step advances p - 3 seconds after the last run, expecting no run, then 4 more, p + 1 in
  // all, expecting one. For p = 10 that is 7 s without a run and 11 s with one; the pause doubles
  // from 10 to 160 and then stays at 300.
  for (int pause : {10, 20, 40, 80, 160, 300, 300}) {
    SCOPED_TRACE(pause);
    clock.Advance(std::chrono::seconds(pause - 3));
    EXPECT_FALSE(listed());
    EXPECT_EQ(ran(), expected) << "still pausing";
    clock.Advance(4s);
    EXPECT_FALSE(listed());
    EXPECT_EQ(ran(), ++expected) << "run again after the pause";
  }

  // A success ends the pauses: the next failure pauses 10 s again.
  WriteScript(dir.Path("smbstatus"), "echo run >> " + runs + "; cat " + dir.Path("status.json"));
  // After the success, a new failure starts again from the 10 s pause: 7 s later nothing runs, 11
  // s later it runs.
  clock.Advance(301s);
  EXPECT_TRUE(listed());
  EXPECT_EQ(ran(), ++expected);
  WriteScript(dir.Path("smbstatus"), failing);
  clock.Advance(6s);  // past the unstamped listing's life
  EXPECT_FALSE(listed()) << "a failed listing is a failure, not the last good one";
  EXPECT_EQ(ran(), ++expected);
  clock.Advance(7s);
  EXPECT_FALSE(listed());
  EXPECT_EQ(ran(), expected);
  clock.Advance(4s);
  EXPECT_FALSE(listed());
  EXPECT_EQ(ran(), ++expected);
}

// A listing that outlasts the caller's wait: the lists come from the last good
// one meanwhile, and the new one is served once it is done.
TEST(SambaScriptedTools, SlowListingServesTheLastGoodUntilItIsDone) {
  TempDirectory dir;
  const std::string runs = dir.Path("runs");
  WriteFileBytes(dir.Path("status.json"), kStatusJson);
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  // The script sleeps 6 s only while the `slow` file exists, so the first listing is quick and the
  // second is slow.
  WriteScript(dir.Path("smbstatus"), "echo run >> " + runs + "; [ -e " + dir.Path("slow") +
                                         " ] && sleep 6; cat " + dir.Path("status.json"));
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SkewedClock clock;
  SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")}, clock.Now());
  auto sessionCount = [&] {
    std::vector<Session> sessions;
    EXPECT_TRUE(server.ListSessions(&sessions));
    return sessions.size();
  };
  ASSERT_EQ(sessionCount(), 3u);

  WriteFileBytes(dir.Path("status.json"),
                 R"({"sessions": {"1": {"username": "dora", "server_id": {"pid": "1"}}}})");
  WriteFileBytes(dir.Path("slow"), "");
  // The status file now holds one session; the listing started here is slow, so the caller still
  // gets the three sessions of the last good one.
  clock.Advance(6s);  // past the unstamped listing's life
  EXPECT_EQ(sessionCount(), 3u) << "the last good listing while the new one runs";
  EXPECT_EQ(FileLines(runs).size(), 2u);
  size_t count = 3;
  // Polls for up to 150 × 100 ms until the slow listing's single session shows up.
  for (int attempt = 0; attempt < 150 && count == 3; ++attempt) {
    std::this_thread::sleep_for(100ms);
    count = sessionCount();
  }
  EXPECT_EQ(count, 1u) << "the new listing once it is done";
  EXPECT_EQ(FileLines(runs).size(), 2u) << "asking meanwhile runs no more listings";
}

// The worker is stopped and joined with the server, a running smbstatus and
// what it started killed rather than waited for.
TEST(SambaScriptedTools, DestroyedServerKillsARunningListing) {
  TempDirectory dir;
  const std::string log = dir.Path("log");
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  // The script logs its own pid and its background sleep's pid, waits for the sleep, and only then
  // logs "done"; a log of exactly two lines shows it was stopped before finishing.
  WriteScript(dir.Path("smbstatus"), "echo $$ >> " + log + "; sleep 30 & echo $! >> " + log +
                                         "; wait; echo done >> " + log);
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  {
    SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")});
    std::vector<OpenFile> files;
    EXPECT_FALSE(server.ListOpenFiles(&files)) << "no listing yet";
    ASSERT_EQ(FileLines(log).size(), 2u) << "the listing runs";
  }
  std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 2u) << "the listing did not run to its end";
  EXPECT_TRUE(ProcessEnded(lines[0])) << "smbstatus";
  EXPECT_TRUE(ProcessEnded(lines[1])) << "what smbstatus started";
}

TEST(SambaScriptedTools, NoSmbstatusIsAReadFailure) {
  TempDirectory dir;
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  // An empty smbstatus path makes counter reads fail and listings return false, even with smbd
  // seen as running.
  SambaFileServer noStatus(SambaTools{"", dir.Path("testparm")});
  EXPECT_EQ(noStatus.ReadCounters().result, CounterRead::kFailed);
  std::vector<Session> sessions;
  EXPECT_FALSE(noStatus.ListSessions(&sessions));
}

// ---- The real tools and a private smbd on loopback ----

class SambaWithPrivateSmbd : public testing::Test {
 protected:
  void SetUp() override {
    // Skipped, with the reason shown, whenever PrivateSmbdUnavailable returns one.
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
  }

  std::unique_ptr<FileServer> server = CreateSystemFileServer();
};

// Field readers passed to StatisticsAfterTransfer to choose which counter to wait on.
uint64_t Sent(const ServerCounters& s) { return static_cast<uint64_t>(s.sent); }
uint64_t Received(const ServerCounters& s) { return static_cast<uint64_t>(s.received); }

// The counters once a transfer's figures are published: smbd publishes about
// 1 s after activity, and a finished connection's share when its process ends.
ServerCounters StatisticsAfterTransfer(FileServer& server, uint64_t (*field)(const ServerCounters&),
                                       uint64_t atLeast) {
  // Waits 1.5 s first, then polls up to 100 × 100 ms until the chosen field reaches `atLeast`;
  // each read must be kOk, and the last read is returned even if it never got there, so the
  // caller's checks report the shortfall.
  std::this_thread::sleep_for(1500ms);
  ServerCounters statistics;
  for (int attempt = 0; attempt < 100; ++attempt) {
    statistics = server.ReadCounters();
    EXPECT_EQ(statistics.result, CounterRead::kOk);
    if (field(statistics) >= atLeast) break;
    std::this_thread::sleep_for(100ms);
  }
  return statistics;
}

template <typename Item, typename Ready>
std::vector<Item> ListUntil(FileServer& server, bool (FileServer::*list)(std::vector<Item>*),
                            Ready ready) {
  std::vector<Item> items;
  // Calls the given member listing up to 100 times at 200 ms intervals until `ready` accepts the
  // items; every call must succeed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    items.clear();
    EXPECT_TRUE((server.*list)(&items));
    if (ready(items)) break;
    std::this_thread::sleep_for(200ms);
  }
  return items;
}

TEST_F(SambaWithPrivateSmbd, CountsTrafficListsSessionsAndSeesTheStop) {
  PrivateSmbd smbd("count");
  SmbConfVariable conf(smbd.Conf());
  // Before smbd starts, the server must report it stopped.
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped);
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  ServerCounters before = server->ReadCounters();
  ASSERT_EQ(before.result, CounterRead::kOk);

  constexpr uint64_t kSize = 1 << 20;
  WriteFileBytes(smbd.Path("payload"), std::string(kSize, 'q'));
  ASSERT_EQ(RunToEnd(smbd.Client("put " + smbd.Path("payload") + " x")), 0);
  ServerCounters afterPut = StatisticsAfterTransfer(*server, Received, Received(before) + kSize);
  // The growth in received bytes must be at least the 1 MiB payload and at most 2048 bytes more
  // for protocol overhead; the get below is checked the same way on sent bytes.
  EXPECT_GE(Received(afterPut) - Received(before), kSize);
  EXPECT_LE(Received(afterPut) - Received(before), kSize + 2048);

  ASSERT_EQ(RunToEnd(smbd.Client("get x /dev/null")), 0);
  ServerCounters afterGet = StatisticsAfterTransfer(*server, Sent, Sent(afterPut) + kSize);
  EXPECT_GE(Sent(afterGet) - Sent(afterPut), kSize);
  EXPECT_LE(Sent(afterGet) - Sent(afterPut), kSize + 2048);

  // An interactive client that stays connected with x open, so a session and an open file exist to
  // be listed.
  Child session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("open x\n")) << "the client's input is closed";
  std::vector<Session> sessions =
      ListUntil(*server, &FileServer::ListSessions, [](const auto& list) { return !list.empty(); });
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].user, u"nobody");
  // An idle time under 60 s shows the session's TCP connection was matched rather than left
  // unknown.
  EXPECT_LT(sessions[0].idleSeconds, 60u) << "its connection was found";
  std::vector<OpenFile> files = ListUntil(*server, &FileServer::ListOpenFiles,
                                          [](const auto& list) { return !list.empty(); });
  ASSERT_EQ(files.size(), 1u);
  std::string path = smbd.SharePath() + "/x";
  // The expected UTF-16 path is made by widening each byte of the path.
  EXPECT_EQ(files[0].path, std::u16string(path.begin(), path.end()));
  EXPECT_EQ(files[0].user, u"nobody");
  session.Stop();

  // Once smbd stops, counter reads report it stopped and both listings fail.
  smbd.Stop();
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped);
  EXPECT_FALSE(server->ListSessions(&sessions));
  EXPECT_FALSE(server->ListOpenFiles(&files));
}

// Without clients nothing tells an idle server from one that does not count.
TEST_F(SambaWithPrivateSmbd, ProfilingOffIsIdleUntilAClientStays) {
  PrivateSmbd smbd("off");
  SmbConfVariable conf(smbd.Conf());
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  ServerCounters idle = server->ReadCounters();
  EXPECT_EQ(idle.result, CounterRead::kOk);
  // With profiling off and no client, the server reads as idle with nothing sent.
  EXPECT_EQ(idle.sent, 0);
  std::vector<Session> sessions;
  EXPECT_TRUE(server->ListSessions(&sessions));
  EXPECT_TRUE(sessions.empty());

  Child session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("ls\n"));
  // After 2.5 s with a client still connected, the counters must report kNotCounting.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kNotCounting);
}

TEST(SambaNotRunning, NoLockedPidFileIsNotStarted) {
  if (!ProgramInstalled("testparm")) GTEST_SKIP() << "testparm is not installed (package samba)";
  TempDirectory dir;
  std::filesystem::create_directory(dir.path() / "pid");
  std::string conf = dir.Path("smb.conf");
  WriteFileBytes(conf, "[global]\npid directory = " + dir.Path("pid") + "\n");
  struct Case {
    const char* name;
    std::string conf;
    const char* pidFile;  // nullptr: none
  } cases[] = {
      {"missing smb.conf", dir.Path("absent.conf"), nullptr},
      {"no pid file", conf, nullptr},
      {"stale pid file of a killed smbd", conf, "4242\n"},
  };
  // One server serves all three cases, with a fresh SmbConfVariable per case; the pid file is
  // written only in the third case, after "no pid file" has been checked, and no process holds its
  // lock.
  std::unique_ptr<FileServer> server = CreateSystemFileServer();
  for (const Case& c : cases) {
    if (c.pidFile) WriteFileBytes(dir.Path("pid/smbd.pid"), c.pidFile);
    SmbConfVariable variable(c.conf);
    EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped) << c.name;
    std::vector<Session> sessions;
    EXPECT_FALSE(server->ListSessions(&sessions)) << c.name;
  }
}

}  // namespace
