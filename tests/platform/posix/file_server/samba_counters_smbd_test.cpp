// The Samba backend's counters against a private smbd, through wrappers of
// Samba's programs that note each run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_server/command_output.h"
#include "file_server/counters/samba_profile_text.h"
#include "file_server/lists/samba_list_stamp.h"
#include "file_server/samba_file_server.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
using namespace std::chrono_literals;

// 1 << 20 = 1,048,576 bytes. The checks below allow at most 4096 bytes above it for one transfer.
constexpr uint64_t kSize = 1 << 20;

// smbstatus, smbcontrol and testparm as scripts that note their run and hand on.
class LoggedTools {
 public:
  // Each script appends its name and arguments to the log, then execs the real program with the
  // same arguments. Every logged line therefore starts with the name and a space, which RunsOf
  // matches. The log is emptied once all the scripts exist.
  LoggedTools() {
    for (const char* name : {"smbstatus", "smbcontrol", "testparm"}) {
      WriteFileBytes(dir_.Path(name), "#!/bin/sh\necho " + std::string(name) + " \"$*\" >> " +
                                          Log() + "\nexec " + ProgramPath(name) + " \"$@\"\n");
      chmod(dir_.Path(name).c_str(), 0755);
    }
    WriteFileBytes(Log(), "");
  }
  // Only the smbstatus and testparm scripts are handed to the server. The smbcontrol script logs
  // only if something runs it from this directory.
  SambaTools Tools() const { return {dir_.Path("smbstatus"), dir_.Path("testparm")}; }
  std::vector<std::string> Runs() const { return FileLines(Log()); }
  // Matching on the name plus a space keeps one program's name from counting a longer one's runs.
  size_t RunsOf(const std::string& name) const {
    std::vector<std::string> runs = Runs();
    return std::count_if(runs.begin(), runs.end(),
                         [&](const std::string& run) { return run.starts_with(name + " "); });
  }

 private:
  std::string Log() const { return dir_.Path("runs"); }
  TempDirectory dir_;
};

// Members are built in declaration order, so smbd_ and tools_ exist before server_ is made from
// tools_.Tools(). SetUp skips the test when no private smbd can run.
class SambaCountersWithSmbd : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(smbd_.Start()) << "smbd did not answer; see its log in the temp directory";
  }

  // Runs the real smbstatus, not the logging script, so the check adds no run to the counts the
  // tests compare. A failed run parses empty text.
  ProfileBytes Printed() const {
    std::optional<CommandOutput> output =
        RunCommand({ProgramPath("smbstatus"), "-s", smbd_.Conf(), "-P"}, 10s);
    EXPECT_TRUE(output && output->exitCode == 0);
    return ParseProfileBytes(output ? output->out : "");
  }

  // A read that equals the text printed right after it with nothing moving in
  // between; smbd publishes its figures about a second after activity.
  ServerCounters ReadAsPrinted() {
    // If the two reads agree, nothing moved while smbstatus printed, so the printed figures must
    // equal them. Otherwise it retries up to 50 times, 200 ms apart (about 10 s after the first
    // 1.5 s wait).
    std::this_thread::sleep_for(1500ms);
    for (int attempt = 0; attempt < 50; ++attempt) {
      ServerCounters first = server_.ReadCounters();
      ProfileBytes printed = Printed();
      ServerCounters second = server_.ReadCounters();
      EXPECT_EQ(first.result, CounterRead::kOk);
      if (first.sent == second.sent && first.received == second.received) {
        EXPECT_EQ(static_cast<uint64_t>(first.sent), printed.sent);
        EXPECT_EQ(static_cast<uint64_t>(first.received), printed.received);
        return first;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the counters never held still";
    return {};
  }

  // Writes a fresh 1 MiB payload each time and uploads it under the given name.
  void Put(const std::string& name) {
    WriteFileBytes(smbd_.Path("payload"), std::string(kSize, 'q'));
    ASSERT_EQ(RunToEnd(smbd_.Client("put " + smbd_.Path("payload") + " " + name)), 0);
  }

  PrivateSmbd smbd_{"count"};
  SmbConfVariable conf_{smbd_.Conf()};
  LoggedTools tools_;
  SambaFileServer server_{tools_.Tools()};
};

TEST_F(SambaCountersWithSmbd, SumsAsSmbstatusPrintsAndNoProgramPerIdleRead) {
  Put("x");
  ServerCounters start = ReadAsPrinted();
  EXPECT_EQ(server_.CounterSource(), "profile database " + smbd_.Path("cache/smbprofile.tdb"));
  EXPECT_NE(start.epoch, 0u);
  // The put of y brings kSize bytes in, and the get of x sends kSize bytes out. The received
  // difference is therefore between 1,048,576 and 1,052,672 bytes, and the sent difference is at
  // least 1,048,576.
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + smbd_.Path("payload") + " y; get x /dev/null")), 0);
  ServerCounters end = ReadAsPrinted();
  EXPECT_GE(static_cast<uint64_t>(end.received - start.received), kSize);
  EXPECT_LE(static_cast<uint64_t>(end.received - start.received), kSize + 4096);
  EXPECT_GE(static_cast<uint64_t>(end.sent - start.sent), kSize);
  EXPECT_EQ(end.epoch, start.epoch);

  // With the log size taken before the 20 idle reads, an unchanged size shows that none of them
  // started a program.
  size_t runs = tools_.Runs().size();
  for (int read = 0; read < 20; ++read) {
    ServerCounters idle = server_.ReadCounters();
    EXPECT_EQ(idle.result, CounterRead::kOk);
    EXPECT_EQ(idle.sent, end.sent);
  }
  EXPECT_EQ(tools_.Runs().size(), runs) << "programs run by 20 idle reads";
  EXPECT_EQ(tools_.RunsOf("smbcontrol"), 0u);
  // This counts the whole test so far, including every read made by ReadAsPrinted.
  EXPECT_EQ(tools_.RunsOf("testparm"), 4u) << "one question per place, once";
}

// Client processes exit all the time and their records are merged into the
// main smbd's: the sums never fall, and end where smbstatus ends.
TEST_F(SambaCountersWithSmbd, ChurnNeverFallsAndEndsExact) {
  Put("x");
  ServerCounters first = ReadAsPrinted();
  std::atomic<bool> done = false;
  // Alternating ls and get, 60 connections give 30 gets of 1 MiB, hence the 30 * kSize lower
  // bound. done is atomic because this thread sets it while the main loop reads it.
  std::thread clients([&] {
    for (int connection = 0; connection < 60; ++connection) {
      RunToEnd(smbd_.Client(connection % 2 ? "ls" : "get x /dev/null"));
    }
    done = true;
  });
  ServerCounters previous = first;
  long reads = 0, falls = 0, epochs = 0;
  // Reads back to back for as long as the clients run, so each exiting client's merge is likely to
  // fall between two reads.
  while (!done) {
    ServerCounters now = server_.ReadCounters();
    ++reads;
    ASSERT_EQ(now.result, CounterRead::kOk);
    if (now.sent < previous.sent || now.received < previous.received) ++falls;
    if (now.epoch != first.epoch) ++epochs;
    previous = now;
  }
  clients.join();
  EXPECT_EQ(falls, 0) << "in " << reads << " reads";
  EXPECT_EQ(epochs, 0) << "in " << reads << " reads";
  ServerCounters last = ReadAsPrinted();
  EXPECT_GE(static_cast<uint64_t>(last.sent - first.sent), 30 * kSize);
  EXPECT_EQ(last.epoch, first.epoch);
  std::printf("churn: %ld reads over 60 connections\n", reads);
}

TEST_F(SambaCountersWithSmbd, FlushAndRestartBeginNewEpochsFromZero) {
  Put("x");
  ServerCounters before = ReadAsPrinted();
  ASSERT_GE(static_cast<uint64_t>(before.received), kSize);

  // smbcontrol is run by bare name, not through the logging script, so it adds no run to
  // RunsOf("smbcontrol").
  ASSERT_EQ(RunToEnd({"smbcontrol", "-s", smbd_.Conf(), "smbd", "profile", "flush"}), 0);
  ServerCounters flushed;
  // Polls up to 50 times, 100 ms apart, until the epoch changes.
  for (int attempt = 0; attempt < 50; ++attempt) {
    flushed = server_.ReadCounters();
    if (flushed.epoch != before.epoch) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(flushed.result, CounterRead::kOk);
  EXPECT_NE(flushed.epoch, before.epoch) << "the flush wiped the records";
  EXPECT_NE(flushed.epoch, 0u);
  EXPECT_LT(flushed.received, before.received);
  ServerCounters afterFlush = ReadAsPrinted();
  EXPECT_EQ(afterFlush.epoch, flushed.epoch);

  smbd_.Stop();
  // With smbd stopped, the read reports that state rather than figures.
  EXPECT_EQ(server_.ReadCounters().result, CounterRead::kServerStopped);
  ASSERT_TRUE(smbd_.Start());
  ServerCounters restarted = server_.ReadCounters();
  EXPECT_EQ(restarted.result, CounterRead::kOk);
  // After a restart both sums begin again at 0 under a new epoch, and then a single put adds 1
  // MiB, within the 4096-byte allowance.
  EXPECT_EQ(restarted.sent, 0);
  EXPECT_EQ(restarted.received, 0);
  EXPECT_NE(restarted.epoch, afterFlush.epoch);
  EXPECT_NE(restarted.epoch, 0u);
  Put("z");
  ServerCounters counted = ReadAsPrinted();
  EXPECT_GE(static_cast<uint64_t>(counted.received), kSize);
  EXPECT_LE(static_cast<uint64_t>(counted.received), kSize + 4096);
  EXPECT_EQ(counted.epoch, restarted.epoch);
  EXPECT_EQ(tools_.RunsOf("smbcontrol"), 0u);
}

TEST_F(SambaCountersWithSmbd, AFileWritableByOthersFallsBackToSmbstatusStillExact) {
  Put("x");
  ReadAsPrinted();
  std::string file = smbd_.Path("cache/smbprofile.tdb");
  // Mode 0666 makes the profile file writable by others. The reader then falls back to smbstatus
  // -P, which raises the logged smbstatus runs. The epoch is 0 because the sums alone cannot show
  // a wipe.
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  size_t runs = tools_.RunsOf("smbstatus");
  ASSERT_EQ(RunToEnd(smbd_.Client("get x /dev/null")), 0);
  ServerCounters fallback = ReadAsPrinted();
  EXPECT_EQ(fallback.epoch, 0u) << "the sums alone cannot tell a wipe";
  EXPECT_TRUE(server_.CounterSource().starts_with("smbstatus -P: profile database " + file))
      << server_.CounterSource();
  EXPECT_GT(tools_.RunsOf("smbstatus"), runs);

  // Going back to 0644 restores the direct read and a nonzero epoch.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ServerCounters back = ReadAsPrinted();
  EXPECT_NE(back.epoch, 0u);
  EXPECT_EQ(server_.CounterSource(), "profile database " + file);
}

// smbstatus -j runs again only when the lock directory shows a change.
TEST_F(SambaCountersWithSmbd, SessionsAreAskedForAgainOnlyWhenSomethingChanged) {
  auto sessionCount = [&] {
    std::optional<std::vector<Session>> sessions = server_.ListSessions();
    EXPECT_TRUE(sessions);
    return sessions.value_or(std::vector<Session>{}).size();
  };
  auto waitForSessions = [&](size_t count) {
    for (int attempt = 0; attempt < 100 && sessionCount() != count; ++attempt) {
      std::this_thread::sleep_for(100ms);
    }
    return sessionCount();
  };
  // The client process stays until Stop, so its session stays listed.
  ChildProcess first(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(first.Send("ls\n"));
  ASSERT_EQ(waitForSessions(1), 1u);
  size_t runs = tools_.RunsOf("smbstatus");
  // Six seconds with nothing changing: the session list keeps being answered, yet no smbstatus run
  // is logged.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(sessionCount(), 1u);
  EXPECT_EQ(tools_.RunsOf("smbstatus"), runs) << "nothing changed";

  ChildProcess second(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(second.Send("ls\n"));
  EXPECT_EQ(waitForSessions(2), 2u);
  EXPECT_GT(tools_.RunsOf("smbstatus"), runs);
  second.Stop();
  first.Stop();
}

// Each list has its own sign of change: files opened and closed within
// steady sessions leave the sessions' snapshot standing, and an open file is
// still seen at once by the open files' list.
TEST_F(SambaCountersWithSmbd, OpensAndClosesLeaveTheSessionsAlone) {
  Put("x");
  auto sessionCount = [&] {
    std::optional<std::vector<Session>> sessions = server_.ListSessions();
    EXPECT_TRUE(sessions);
    return sessions.value_or(std::vector<Session>{}).size();
  };
  auto openFiles = [&] {
    std::optional<std::vector<OpenFile>> files = server_.ListOpenFiles();
    EXPECT_TRUE(files);
    return files.value_or(std::vector<OpenFile>{});
  };
  ChildProcess client(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(client.Send("ls\n"));
  for (int attempt = 0; attempt < 100 && sessionCount() != 1; ++attempt) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(sessionCount(), 1u);
  SambaListStamps stamps;
  // The open stamp taken before the gets must differ afterwards, which shows that the gets did
  // open and close files.
  std::optional<SambaOpenStamp> opensBefore = stamps.Opens(smbd_.Path("lock"));
  ASSERT_TRUE(opensBefore);
  size_t runs = tools_.RunsOf("smbstatus");
  // Eight seconds of three gets a second, with a session count after each second. None of these
  // may run smbstatus, because the sessions did not change.
  for (int second = 0; second < 8; ++second) {
    for (int get = 0; get < 3; ++get) ASSERT_TRUE(client.Send("get x /dev/null\n"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(sessionCount(), 1u);
  }
  EXPECT_NE(stamps.Opens(smbd_.Path("lock")), opensBefore) << "the gets opened nothing";
  EXPECT_EQ(tools_.RunsOf("smbstatus"), runs) << "runs of smbstatus for steady sessions";

  ASSERT_TRUE(client.Send("open x\n"));
  std::vector<OpenFile> files;
  // Polls up to 50 times, 100 ms apart, until the file held open by "open x" is listed.
  for (int attempt = 0; attempt < 50 && files.empty(); ++attempt) {
    std::this_thread::sleep_for(100ms);
    files = openFiles();
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].path.ends_with(u"/x"));
  EXPECT_GT(tools_.RunsOf("smbstatus"), runs) << "an open asks for the open files again";
  // With runs taken again after the open, listing sessions and then open files adds no run: one
  // smbstatus answer serves both lists.
  runs = tools_.RunsOf("smbstatus");
  EXPECT_EQ(sessionCount(), 1u);
  EXPECT_EQ(openFiles().size(), 1u);
  EXPECT_EQ(tools_.RunsOf("smbstatus"), runs) << "one run serves both lists";

  ChildProcess second(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(second.Send("ls\n"));
  for (int attempt = 0; attempt < 100 && sessionCount() != 2; ++attempt) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(sessionCount(), 2u);
  EXPECT_GT(tools_.RunsOf("smbstatus"), runs) << "a new session asks for the sessions again";
  second.Stop();
  client.Stop();
}

TEST_F(SambaCountersWithSmbd, NoClientsAreListedWithoutAsking) {
  // With no client at all, three rounds of both lists come back empty and start no program.
  size_t runs = tools_.RunsOf("smbstatus");
  for (int call = 0; call < 3; ++call) {
    std::optional<std::vector<Session>> sessions = server_.ListSessions();
    std::optional<std::vector<OpenFile>> files = server_.ListOpenFiles();
    ASSERT_TRUE(sessions);
    ASSERT_TRUE(files);
    EXPECT_TRUE(sessions->empty());
    EXPECT_TRUE(files->empty());
  }
  EXPECT_EQ(tools_.RunsOf("smbstatus"), runs);

  ChildProcess client(smbd_.Client(""), Input::kSocket);
  ASSERT_TRUE(client.Send("ls\n"));
  auto listSessions = [&] {
    std::optional<std::vector<Session>> listed = server_.ListSessions();
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<Session>{});
  };
  std::vector<Session> sessions;
  // Polls up to 100 times, 100 ms apart, first for the session to appear and, after Stop, for it
  // to go.
  for (int attempt = 0; attempt < 100 && sessions.empty(); ++attempt) {
    std::this_thread::sleep_for(100ms);
    sessions = listSessions();
  }
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_GT(tools_.RunsOf("smbstatus"), runs);
  client.Stop();
  for (int attempt = 0; attempt < 100 && !sessions.empty(); ++attempt) {
    std::this_thread::sleep_for(100ms);
    sessions = listSessions();
  }
  EXPECT_TRUE(sessions.empty()) << "the client's session ended";
}

TEST(SambaCountersWithSmbdOff, ASettledClientWithoutARecordIsNotCounting) {
  if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
  PrivateSmbd smbd("off");
  SmbConfVariable conf(smbd.Conf());
  LoggedTools tools;
  SambaFileServer server(tools.Tools());
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  // With no client, the read is kOk.
  EXPECT_EQ(server.ReadCounters().result, CounterRead::kOk) << "no clients: idle";

  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("ls\n"));
  // After 2.5 s the session has settled. Every one of five reads then reports kNotCounting, and
  // none of them starts smbcontrol.
  std::this_thread::sleep_for(2500ms);
  for (int read = 0; read < 5; ++read) {
    EXPECT_EQ(server.ReadCounters().result, CounterRead::kNotCounting);
  }
  EXPECT_EQ(tools.RunsOf("smbcontrol"), 0u);
  session.Stop();
}

}  // namespace
