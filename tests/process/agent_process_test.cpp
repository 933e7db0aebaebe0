// The real agent program, driven as systemd would drive it.
#include "agent_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/request_socket.h"
#include "support/temp_directory.h"

namespace {

const char* kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";

// The log's entry texts; the note that a user outside group adm gets for the
// request socket is left out.
std::vector<std::string> Texts(const std::string& log) {
  std::vector<std::string> texts;
  static const std::regex entry(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d+ ([^\n]*))");
  for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it)
    if ((*it)[1].str().rfind("API note: group ", 0) != 0) texts.push_back((*it)[1]);
  return texts;
}

// Running is reported before the port opens, so the first reader may come early.
std::string DrainPort(int capacity) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int status = -1;
    std::string text = RunAndCapture(
        {QUORVEL_PORT_READER_PATH, "--once", "--capacity", std::to_string(capacity)}, &status);
    if (status == 0) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the request port never opened";
  return "";
}

TEST(AgentProcess, RunsReportsServesTheLogAndStops) {
  ScopedRequestSocket place;
  AgentProcess agent(kSettingsHeader);
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  EXPECT_EQ(agent.notifications().front(), "STATUS=Starting");

  std::string drained = DrainPort(500);
  EXPECT_EQ(Texts(drained),
            (std::vector<std::string>{"Quorvel Agent", "service running", "API open ok"}));
  EXPECT_EQ(DrainPort(500), "") << "a second drain repeats nothing";

  agent.Signal(SIGHUP);  // interrogate: reported again, nothing logged
  agent.Signal(SIGTERM);
  EXPECT_TRUE(agent.WaitForNotification("STOPPING=1"));
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_TRUE(agent.WaitForNotification("STATUS=Stopped"));
  EXPECT_EQ(agent.NextNotification(std::chrono::seconds(1)), "") << "stopped is the last report";

  std::vector<std::string> texts = Texts(ReadFileBytes(agent.FilePath("QuorvelAgent.1.log")));
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
            (std::vector<std::string>{"Quorvel Agent", "service running", "API open ok"}));
  std::vector<std::string> last(texts.begin() + 3, texts.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"service stop", "service stop pending"}));
  EXPECT_EQ(std::filesystem::file_size(agent.FilePath("QuorvelAgent.2.log")), 0u);
}

// Until the agent has ended, left unreaped so that its process id stays its own. Its reports
// are read meanwhile, as systemd reads them: a full socket would hold back its status reports.
bool WaitUntilEnded(AgentProcess& agent) {
  for (int waited = 0; waited < 10000; ++waited) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(agent.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return false;
    if (info.si_pid == agent.pid()) return true;
    while (!agent.NextNotification(std::chrono::seconds(0)).empty()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(AgentProcess, StopsCleanlyWhileInterrogationsKeepComing) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    ScopedRequestSocket place;
    AgentProcess agent(kSettingsHeader);
    ASSERT_TRUE(agent.WaitForNotification("READY=1"));
    pid_t pid = agent.pid();
    std::atomic<bool> ended{false};
    std::thread interrogate([&] {
      while (!ended) kill(pid, SIGHUP);
    });
    agent.Signal(SIGTERM);
    bool exited = WaitUntilEnded(agent);
    ended = true;
    interrogate.join();
    EXPECT_TRUE(exited);
    EXPECT_EQ(agent.Wait(), 0);
    std::vector<std::string> texts = Texts(ReadFileBytes(agent.FilePath("QuorvelAgent.1.log")));
    // Readiness is reported before "service running" is logged, so the stop may
    // be logged first, and may come before the port opens: only the first line
    // keeps its place.
    ASSERT_EQ(texts.size(), 5u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Quorvel Agent");
    std::sort(texts.begin() + 1, texts.end());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{"API open ok", "service running", "service stop",
                                        "service stop pending"}));
  }
}

TEST(AgentProcess, LogYesZeroCreatesNoLogFile) {
  ScopedRequestSocket place;
  AgentProcess agent(std::string(kSettingsHeader) + "log_yes=0\n");
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  EXPECT_EQ(Texts(DrainPort(500)).size(), 3u);
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(agent.FilePath("QuorvelAgent.1.log")));
  EXPECT_FALSE(std::filesystem::exists(agent.FilePath("QuorvelAgent.2.log")));
}

// A limit of 1 would move files on every piece; the floor keeps the start and
// stop entries together in the first file.
TEST(AgentProcess, TinyLimitIsRaisedToTheFloor) {
  ScopedRequestSocket place;
  AgentProcess agent(std::string(kSettingsHeader) + "log_size_limit=1\n");
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);
  std::vector<std::string> texts = Texts(ReadFileBytes(agent.FilePath("QuorvelAgent.1.log")));
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "Quorvel Agent");
  EXPECT_EQ(std::filesystem::file_size(agent.FilePath("QuorvelAgent.2.log")), 0u);
}

TEST(AgentProcess, DrainsInSmallPiecesInOrder) {
  ScopedRequestSocket place;
  AgentProcess agent(kSettingsHeader);
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  std::string small = DrainPort(7);
  EXPECT_EQ(Texts(small),
            (std::vector<std::string>{"Quorvel Agent", "service running", "API open ok"}));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

// The port reader in follow mode asks every second; samples still come every 10 s. Without a
// file server each sample is a failed counter read, shown on the console and logged.
TEST(AgentProcess, SamplesKeepComingWhileAReaderFollowsTheLog) {
  ScopedRequestSocket place;
  AgentProcess agent(kSettingsHeader, {{"QUORVEL_SMB_CONF", place.directory().Path("none")}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  DrainPort(500);  // the port is open
  TempDirectory outputs;
  ChildProcess follower({QUORVEL_PORT_READER_PATH}, Input::kSocket, outputs.Path("log"));
  setenv("QUORVEL_CONSOLE_PORT", std::to_string(agent.consolePort()).c_str(), 1);
  ChildProcess console({QUORVEL_REMOTE_PATH, "."}, Input::kSocket, outputs.Path("console"));
  unsetenv("QUORVEL_CONSOLE_PORT");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (Count(console.Output(), "NetStatisticsGet") < 3 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(Count(console.Output(), "NetStatisticsGet"), 3) << console.Output();
  EXPECT_TRUE(follower.Running()) << follower.Output();
  EXPECT_GE(Count(follower.Output(), "NetStatisticsGet error"), 2) << follower.Output();
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);
}

struct WatchdogCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> environment;
  bool watched;
};

TEST(AgentProcess, KeepsTheWatchdogFedFourTimesAPeriodWhenWatched) {
  WatchdogCase cases[] = {
      {"watched", {{"WATCHDOG_USEC", "2000000"}}, true},
      {"watched, this pid", {{"WATCHDOG_USEC", "2000000"}, {"WATCHDOG_PID", "self"}}, true},
      {"another process watched", {{"WATCHDOG_USEC", "2000000"}, {"WATCHDOG_PID", "1"}}, false},
      {"not watched", {}, false},
  };
  for (WatchdogCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRequestSocket place;
    AgentProcess agent(kSettingsHeader, c.environment);
    ASSERT_TRUE(agent.WaitForNotification("READY=1"));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int fed = 0;
    while (std::chrono::steady_clock::now() < end)
      if (agent.NextNotification(std::chrono::seconds(1)) == "WATCHDOG=1") ++fed;
    // Two periods: eight at a quarter period each, less one for the edges.
    if (c.watched)
      EXPECT_GE(fed, 7);
    else
      EXPECT_EQ(fed, 0);
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
  }
}

}  // namespace
