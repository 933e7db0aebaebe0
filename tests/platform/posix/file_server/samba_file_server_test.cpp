/*
 * Tests SambaFileServer in two ways. The first uses shell scripts in place of smbstatus and
 * testparm, with a child process holding the smbd.pid lock. The second uses the real tools with a
 * private smbd on loopback. The scripted tests log each smbstatus run to a file and move an
 * injected clock, checking that one listing serves many asks, that failures back off with doubling
 * pauses, that a slow listing serves the last good one, and that destroying the server kills a
 * running listing. The real-smbd tests check the traffic counters, the session and open-file
 * lists, the stopped state and the not-counting state.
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

#include "platform/posix/file_server/lists/samba_status_sample.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
using namespace std::chrono_literals;
using status_samples::kStatusJson;

// ---- Scripted tools in place of Samba's ----

// A lock on a pid file held by a child process, as smbd holds its own: this
// process's own lock would not show to its probe.
class LockedPidFile {
 public:
  // Forks a child that opens the file and takes a write lock on its first byte with F_SETLK. The
  // child reports '1' or '0' through a pipe, and the parent waits for that byte, so locked() is
  // settled before the constructor returns. If pipe fails, pid_ stays -1 and locked() is false.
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
      // The child never returns to the test code. It sleeps until the destructor's SIGKILL, so the
      // lock lasts exactly as long as this object.
      for (;;) pause();
    }
    // Closing the parent's copy of the write end makes read return end of file, rather than block,
    // if the child dies before answering.
    close(ready[1]);
    char answer = '0';
    // True only when fork succeeded and the child sent '1'. A failed fork (-1) or a short read
    // leaves it false.
    locked_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
  }
  // Killing and then reaping the child drops its descriptor and with it the lock. This is skipped
  // when no child was started.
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

// Prepends a sh shebang and sets mode 0755 so that SambaFileServer can run the file as a program.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

// The smbstatus script appends one line to runs each time it runs and sleeps 1.2 s before printing
// the sample, which lists three sessions and three open files. Eleven asks must cost exactly one
// run.
TEST(SambaScriptedTools, SlowStatusRunsOnceForAllOfATicksLists) {
  TempDirectory dir;
  std::string runs = dir.Path("runs");
  WriteFileBytes(dir.Path("status.json"), kStatusJson);
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  WriteScript(dir.Path("smbstatus"),
              "echo run >> " + runs + "; sleep 1.2; cat " + dir.Path("status.json"));
  // Without a locked pid file the server treats smbd as stopped and lists nothing, as the last
  // test in this file shows.
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")});
  // As one tick's report asks: the sessions up to ten times, then the open files.
  for (int pass = 0; pass < 10; ++pass) {
    std::optional<std::vector<Session>> sessions = server.ListSessions();
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->size(), 3u);
  }
  std::optional<std::vector<OpenFile>> files = server.ListOpenFiles();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 3u);
  EXPECT_EQ(FileLines(runs).size(), 1u) << "smbstatus -j runs";
}

// A clock that runs with the steady clock, moved on by the test on top.
class SkewedClock {
 public:
  // The offset is atomic because Now's function may be called by the server while the test moves
  // the clock.
  void Advance(std::chrono::seconds by) { skewSeconds_ += by.count(); }
  // The returned function captures this, so the clock must outlive the server; each test declares
  // it before the server, so it is destroyed after.
  SteadyNow Now() {
    return [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(skewSeconds_); };
  }

 private:
  std::atomic<int64_t> skewSeconds_ = 0;
};

// Whether the process is gone or only a zombie, once a kill sent to it has
// had time to land.
bool ProcessEnded(const std::string& pidText) {
  // Polls /proc/<pid>/stat up to 100 times at 100 ms, about 10 s in all. The state letter sits one
  // space after the last ')', and rfind copes with a ')' inside the command name. For "1234
  // (sleep) Z 1 ...", substr(name + 2, 1) is "Z". An empty read means the entry is gone.
  for (int attempt = 0; attempt < 100; ++attempt) {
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
  auto listed = [&] { return server.ListSessions().has_value(); };
  auto ran = [&] { return FileLines(runs).size(); };

  // The first ask runs the failing script at once and returns no list.
  EXPECT_FALSE(listed());
  // Asks at the same instant, as within one tick, must not run a failed listing again.
  for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(listed());
  EXPECT_EQ(ran(), 1u) << "not run again on every tick";
  // Each pause, as long as the one before and as long again, up to 5 minutes.
  size_t expected = 1;
  // Each round moves to 3 s short of the pause after the last run, where no run may happen, and
  // then 1 s past it, where exactly one run must happen. The pause doubles from 10 s and stays at
  // 300 s once capped.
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
  // 301 s is past the last 300 s pause, so the now-succeeding script runs and its list is served.
  clock.Advance(301s);
  EXPECT_TRUE(listed());
  EXPECT_EQ(ran(), ++expected);
  WriteScript(dir.Path("smbstatus"), failing);
  clock.Advance(6s);  // past the unstamped listing's life
  EXPECT_FALSE(listed()) << "a failed listing is a failure, not the last good one";
  EXPECT_EQ(ran(), ++expected);
  // 7 s after the failure is within a fresh 10 s pause, so no run happens. The 4 s that follow
  // make 11 s, and the script runs again, which shows the pause restarted at 10 s rather than at
  // 300 s.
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
  // The script sleeps 6 s only while the file "slow" exists, so the first listing is quick and the
  // second is slow.
  WriteScript(dir.Path("smbstatus"), "echo run >> " + runs + "; [ -e " + dir.Path("slow") +
                                         " ] && sleep 6; cat " + dir.Path("status.json"));
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SkewedClock clock;
  SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")}, clock.Now());
  auto sessionCount = [&] {
    std::optional<std::vector<Session>> sessions = server.ListSessions();
    EXPECT_TRUE(sessions);
    return sessions.value_or(std::vector<Session>{}).size();
  };
  // The first listing finishes within the caller's wait and gives the sample's three sessions.
  ASSERT_EQ(sessionCount(), 3u);

  // The next listing will read a document with one session.
  WriteFileBytes(dir.Path("status.json"),
                 R"({"sessions": {"1": {"username": "dora", "server_id": {"pid": "1"}}}})");
  WriteFileBytes(dir.Path("slow"), "");
  clock.Advance(6s);  // past the unstamped listing's life
  EXPECT_EQ(sessionCount(), 3u) << "the last good listing while the new one runs";
  // A second logged run shows that the stale listing did start a new run, even though the answer
  // came from the old one.
  EXPECT_EQ(FileLines(runs).size(), 2u);
  size_t count = 3;
  // Polls up to 150 times at 100 ms (15 s), longer than the script's 6 s sleep, until the count
  // leaves 3.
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
  // The script logs its own pid ($$), starts a 30 s sleep in the background, and logs that pid
  // ($!). It would log "done" only if the wait ended normally.
  WriteScript(dir.Path("smbstatus"), "echo $$ >> " + log + "; sleep 30 & echo $! >> " + log +
                                         "; wait; echo done >> " + log);
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  {
    SambaFileServer server(SambaTools{dir.Path("smbstatus"), dir.Path("testparm")});
    // The ask does not sit through the 30 s listing; it returns no list while the listing runs.
    EXPECT_FALSE(server.ListOpenFiles()) << "no listing yet";
    ASSERT_EQ(FileLines(log).size(), 2u) << "the listing runs";
  }
  // The server was destroyed at the end of the block, so a third line ("done") would mean the
  // listing was waited for rather than killed.
  std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 2u) << "the listing did not run to its end";
  EXPECT_TRUE(ProcessEnded(lines[0])) << "smbstatus";
  // The background sleep must end as well, so the kill reached what smbstatus started and not
  // smbstatus alone.
  EXPECT_TRUE(ProcessEnded(lines[1])) << "what smbstatus started";
}

// An empty smbstatus path gives kFailed, not kServerStopped, even though the pid file is locked,
// and no sessions list.
TEST(SambaScriptedTools, NoSmbstatusIsAReadFailure) {
  TempDirectory dir;
  WriteScript(dir.Path("testparm"), "echo " + dir.path().string());
  LockedPidFile smbd(dir.Path("smbd.pid"));
  ASSERT_TRUE(smbd.locked());
  SambaFileServer noStatus(SambaTools{"", dir.Path("testparm")});
  EXPECT_EQ(noStatus.ReadCounters().result, CounterRead::kFailed);
  EXPECT_FALSE(noStatus.ListSessions());
}

// ---- The real tools and a private smbd on loopback ----

class SambaWithPrivateSmbd : public testing::Test {
 protected:
  void SetUp() override {
    // Skips each test with the reason PrivateSmbdUnavailable gives.
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
  }

  // This server is created with the system tools before each test sets its SmbConfVariable. The
  // tests then expect it to follow the private smbd's configuration.
  std::unique_ptr<FileServer> server = CreateSystemFileServer();
};

// These accessors widen the counter fields to uint64_t so that either can be passed as
// StatisticsAfterTransfer's field pointer.
uint64_t Sent(const ServerCounters& s) { return static_cast<uint64_t>(s.sent); }
uint64_t Received(const ServerCounters& s) { return static_cast<uint64_t>(s.received); }

// The counters once a transfer's figures are published: smbd publishes about
// 1 s after activity, and a finished connection's share when its process ends.
ServerCounters StatisticsAfterTransfer(FileServer& server, uint64_t (*field)(const ServerCounters&),
                                       uint64_t atLeast) {
  // Waits 1.5 s for smbd to publish, then polls up to 100 times at 100 ms until the chosen field
  // reaches atLeast. Every reading must be kOk. The last reading is returned even if it falls
  // short, so the caller's range checks report the shortfall.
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

// Calls the given list method up to 100 times at 200 ms (20 s) until ready accepts the items.
// Every call must produce a list; a failed call counts as empty. The last items are returned.
template <typename Item, typename Ready>
std::vector<Item> ListUntil(FileServer& server,
                            std::optional<std::vector<Item>> (FileServer::*list)(), Ready ready) {
  std::vector<Item> items;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<std::vector<Item>> listed = (server.*list)();
    EXPECT_TRUE(listed);
    items = listed.value_or(std::vector<Item>{});
    if (ready(items)) break;
    std::this_thread::sleep_for(200ms);
  }
  return items;
}

TEST_F(SambaWithPrivateSmbd, CountsTrafficListsSessionsAndSeesTheStop) {
  PrivateSmbd smbd("count");
  SmbConfVariable conf(smbd.Conf());
  // Before smbd starts, the counters must report a stopped server rather than a failure.
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped);
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  ServerCounters before = server->ReadCounters();
  ASSERT_EQ(before.result, CounterRead::kOk);

  // The payload is 1 MiB, 1048576 bytes. Each transfer's counter growth must lie between kSize and
  // kSize + 2048, allowing up to 2 KiB of protocol overhead.
  constexpr uint64_t kSize = 1 << 20;
  WriteFileBytes(smbd.Path("payload"), std::string(kSize, 'q'));
  // put uploads the payload as x, which the server counts as received. The get below sends it
  // back, which the server counts as sent.
  ASSERT_EQ(RunToEnd(smbd.Client("put " + smbd.Path("payload") + " x")), 0);
  ServerCounters afterPut = StatisticsAfterTransfer(*server, Received, Received(before) + kSize);
  EXPECT_GE(Received(afterPut) - Received(before), kSize);
  EXPECT_LE(Received(afterPut) - Received(before), kSize + 2048);

  ASSERT_EQ(RunToEnd(smbd.Client("get x /dev/null")), 0);
  ServerCounters afterGet = StatisticsAfterTransfer(*server, Sent, Sent(afterPut) + kSize);
  EXPECT_GE(Sent(afterGet) - Sent(afterPut), kSize);
  EXPECT_LE(Sent(afterGet) - Sent(afterPut), kSize + 2048);

  // Input::kSocket keeps the client's input open, so the session and its open file on x last while
  // the lists are polled.
  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("open x\n")) << "the client's input is closed";
  std::vector<Session> sessions =
      ListUntil(*server, &FileServer::ListSessions, [](const auto& list) { return !list.empty(); });
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].user, u"nobody");
  // An idle time under 60 s shows the session was matched to its live connection.
  EXPECT_LT(sessions[0].idleSeconds, 60u) << "its connection was found";
  std::vector<OpenFile> files = ListUntil(*server, &FileServer::ListOpenFiles,
                                          [](const auto& list) { return !list.empty(); });
  ASSERT_EQ(files.size(), 1u);
  std::string path = smbd.SharePath() + "/x";
  // Listed paths are UTF-16, so the ASCII share path is widened character by character for the
  // comparison.
  EXPECT_EQ(files[0].path, std::u16string(path.begin(), path.end()));
  EXPECT_EQ(files[0].user, u"nobody");
  session.Stop();

  smbd.Stop();
  // After smbd stops, both lists fail rather than coming back empty.
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped);
  EXPECT_FALSE(server->ListSessions());
  EXPECT_FALSE(server->ListOpenFiles());
}

// A clock that stands still until the test moves it.
class StoppedClock {
 public:
  // Time moves only through Advance, so a listing never grows stale by itself and the test decides
  // when a new reading is due.
  void Advance(std::chrono::seconds by) { offsetSeconds_ += by.count(); }
  SteadyNow Now() {
    return [this] { return start_ + std::chrono::seconds(offsetSeconds_); };
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> offsetSeconds_ = 0;
};

// The sessions a sample lists are those its per-user bytes were taken for,
// with the idle times of the same reading of their connections; a stop shows
// at once all the same.
TEST_F(SambaWithPrivateSmbd, ASamplesSessionsAreThoseItsTrafficWasTakenFor) {
  PrivateSmbd smbd("count");
  SmbConfVariable conf(smbd.Conf());
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  StoppedClock clock;
  // This server uses the stopped clock. The fixture's server, with its own clock, serves as a
  // fresh view to compare against.
  SambaFileServer sampled(SystemSambaTools(), clock.Now());

  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("ls\n"));
  std::optional<std::vector<Session>> listed;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Each attempt first moves the clock 2 s, so TakePeerTraffic starts a new sample rather than
    // reusing the last one.
    clock.Advance(2s);
    ASSERT_TRUE(sampled.TakePeerTraffic());
    listed = sampled.ListSessions();
    ASSERT_TRUE(listed);
    if (listed->size() == 1 && (*listed)[0].idleSeconds < 60) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_LT((*listed)[0].idleSeconds, 60u) << "its connection was found";

  session.Stop();
  // The fixture's server confirms the session is gone before the sampled server is asked.
  ASSERT_TRUE(
      ListUntil(*server, &FileServer::ListSessions, [](const auto& list) { return list.empty(); })
          .empty())
      << "smbd ended the session";
  // Without a clock move, the sampled server still lists the one session from the reading its
  // sample was taken with.
  std::optional<std::vector<Session>> sameSample = sampled.ListSessions();
  ASSERT_TRUE(sameSample);
  EXPECT_EQ(sameSample->size(), 1u) << "listed from the sample's reading";
  clock.Advance(2s);
  EXPECT_TRUE(
      ListUntil(sampled, &FileServer::ListSessions, [](const auto& list) { return list.empty(); })
          .empty())
      << "the next listing reads afresh";

  // A sample is taken while smbd runs, and the stop still shows at once: the list fails.
  ASSERT_TRUE(sampled.TakePeerTraffic());
  smbd.Stop();
  EXPECT_FALSE(sampled.ListSessions());
}

// Without clients nothing tells an idle server from one that does not count.
TEST_F(SambaWithPrivateSmbd, ProfilingOffIsIdleUntilAClientStays) {
  PrivateSmbd smbd("off");
  SmbConfVariable conf(smbd.Conf());
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  // With profiling off and no clients, the counters read kOk with zero bytes, the same as an idle
  // counting server.
  ServerCounters idle = server->ReadCounters();
  EXPECT_EQ(idle.result, CounterRead::kOk);
  EXPECT_EQ(idle.sent, 0);
  std::optional<std::vector<Session>> sessions = server->ListSessions();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());

  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("ls\n"));
  // After about 2.5 s with a client connected, the server can tell that smbd is not counting.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(server->ReadCounters().result, CounterRead::kNotCounting);
}

TEST(SambaNotRunning, NoLockedPidFileIsNotStarted) {
  if (!ProgramInstalled("testparm")) GTEST_SKIP() << "testparm is not installed (package samba)";
  TempDirectory dir;
  std::filesystem::create_directory(dir.path() / "pid");
  std::string conf = dir.Path("smb.conf");
  // The configuration sets only the pid directory, so the cases differ in the configuration path
  // and in whether smbd.pid exists.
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
  std::unique_ptr<FileServer> server = CreateSystemFileServer();
  for (const Case& c : cases) {
    // A pid file, once written, stays for any later case, so the stale-file case comes last.
    if (c.pidFile) WriteFileBytes(dir.Path("pid/smbd.pid"), c.pidFile);
    // The variable is set only for this iteration's scope, and the same server is asked each time.
    SmbConfVariable variable(c.conf);
    EXPECT_EQ(server->ReadCounters().result, CounterRead::kServerStopped) << c.name;
    EXPECT_FALSE(server->ListSessions()) << c.name;
  }
}

}  // namespace
