// The agent's console operations and real QuorvelRemote readers, as processes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "free_port.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

const std::string kLocalPipe = "\\\\.\\pipe\\ridiZorivoz_read_console";

// A console driver on a port of its own; readers started from here use it too.
class ConsoleProcesses : public testing::Test {
 protected:
  ConsoleProcesses() {
    setenv("QUORVEL_CONSOLE_PORT", std::to_string(FreePort()).c_str(), 1);
    driver_ = Start({QUORVEL_CONSOLE_DRIVER_PATH});
    Command("create", "created");
  }
  ~ConsoleProcesses() override { unsetenv("QUORVEL_CONSOLE_PORT"); }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments) {
    return std::make_unique<ChildProcess>(arguments,
                                          directory_.Path("out" + std::to_string(++started_)));
  }
  std::unique_ptr<ChildProcess> Reader(const std::string& host = ".") {
    return Start({QUORVEL_REMOTE_PATH, host});
  }
  // Sends a command and waits for its answer line.
  bool Command(const std::string& command, const std::string& answer) {
    size_t before = Count(answer);
    driver_->Send(command);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Count(answer) == before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Probes until a reader is found.
  bool ProbeFinds() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Command("probe", "probe ")) {
        if (Count("probe 1") > found_) {
          found_ = Count("probe 1");
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  size_t Count(const std::string& text) {
    std::string output = driver_->Output();
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      ++count;
    return count;
  }

  TempDirectory directory_;
  std::unique_ptr<ChildProcess> driver_;
  int started_ = 0;
  size_t found_ = 0;
};

TEST_F(ConsoleProcesses, ReaderAttachesAndGetsTheProbeAndText) {
  auto reader = Reader();
  ASSERT_TRUE(ProbeFinds());
  ASSERT_TRUE(Command("write Files open: 100% %s", "write 0"));
  EXPECT_TRUE(reader->WaitForOutput("\nFiles open: 100% %s"));
  EXPECT_TRUE(Command("log", "console connected newly"));
}

TEST_F(ConsoleProcesses, SecondReaderIsRefusedAsBusy) {
  auto first = Reader();
  ASSERT_TRUE(ProbeFinds());
  auto second = Reader();
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(second->Output(), "error: Host not ready : " + kLocalPipe + " 231\n");
  ASSERT_TRUE(Command("write still yours", "write 0"));
  EXPECT_TRUE(first->WaitForOutput("still yours"));
}

TEST_F(ConsoleProcesses, DepartedReaderIsNoticedAndTheNextOneFound) {
  auto first = Reader();
  ASSERT_TRUE(ProbeFinds());
  first.reset();
  ASSERT_TRUE(Command("write nobody", "write 1"));
  EXPECT_TRUE(Command("log", "console disconnected"));
  auto next = Reader();
  ASSERT_TRUE(ProbeFinds());
  ASSERT_TRUE(Command("write welcome back", "write 0"));
  EXPECT_TRUE(next->WaitForOutput("\nwelcome back"));
}

TEST_F(ConsoleProcesses, ReaderTellsThatTheAgentStoppedAndWaits) {
  auto reader = Reader();
  ASSERT_TRUE(ProbeFinds());
  driver_->Send("quit");
  EXPECT_EQ(driver_->Wait(), 0);
  EXPECT_TRUE(reader->WaitForOutput("The host agent stopped.\nCtrl-C to exit.\n"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(reader->Running()) << "it waits for Ctrl-C";
  reader->Signal(SIGINT);
  EXPECT_EQ(reader->Wait(), -1) << "Ctrl-C ends it";
}

TEST_F(ConsoleProcesses, SuspendedReaderDoesNotHoldTheAgent) {
  auto reader = Reader();
  ASSERT_TRUE(ProbeFinds());
  reader->Signal(SIGSTOP);
  ASSERT_TRUE(Command("fill 400", "fill "));
  EXPECT_EQ(Count("fill 1"), 1u) << driver_->Output();
  EXPECT_TRUE(Command("log", "console disconnected"));
  reader->Signal(SIGCONT);
}

TEST_F(ConsoleProcesses, NoAgentGivesCodeTwo) {
  driver_->Send("quit");
  ASSERT_EQ(driver_->Wait(), 0);
  auto reader = Reader();
  EXPECT_EQ(reader->Wait(), 0);
  EXPECT_EQ(reader->Output(), "error: Host not ready : " + kLocalPipe + " 2\n");
}

// Two hosts: the agent in one network namespace, the reader in another.
class TwoHosts : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || std::system("ip netns list >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs root and ip netns";
    std::string id =
        std::to_string(getpid() % 100000) + std::to_string(std::random_device()() % 100);
    agentHost_ = "qv-agent-" + id;
    readerHost_ = "qv-reader-" + id;
    std::string veth = "qv" + id;
    std::string script =
        "set -e; ip netns add " + agentHost_ + "; ip netns add " + readerHost_ + "; ip link add " +
        veth + "a type veth peer name " + veth + "b" + "; ip link set " + veth + "a netns " +
        agentHost_ + "; ip link set " + veth + "b netns " + readerHost_ + "; ip -n " + agentHost_ +
        " addr add 192.0.2.1/24 dev " + veth + "a" + "; ip -n " + readerHost_ +
        " addr add 192.0.2.2/24 dev " + veth + "b" + "; ip -n " + agentHost_ + " link set " + veth +
        "a up; ip -n " + readerHost_ + " link set " + veth + "b up; ip -n " + agentHost_ +
        " link set lo up; ip -n " + readerHost_ + " link set lo up";
    made_ = true;
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  }
  void TearDown() override {
    if (made_)
      std::system(("ip netns del " + agentHost_ + " 2>/dev/null; ip netns del " + readerHost_ +
                   " 2>/dev/null")
                      .c_str());
  }

  std::string agentHost_;
  std::string readerHost_;
  bool made_ = false;
  TempDirectory directory_;
};

TEST_F(TwoHosts, ReaderOnAnotherHostGetsTheStream) {
  setenv("QUORVEL_CONSOLE_PORT", "7141", 1);
  ChildProcess driver({"ip", "netns", "exec", agentHost_, QUORVEL_CONSOLE_DRIVER_PATH},
                      directory_.Path("driver"));
  driver.Send("create");
  ASSERT_TRUE(driver.WaitForOutput("created"));
  ChildProcess reader({"ip", "netns", "exec", readerHost_, QUORVEL_REMOTE_PATH, "192.0.2.1"},
                      directory_.Path("reader"));
  bool found = false;
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    driver.Send("probe");
    std::this_thread::sleep_for(50ms);
    found = driver.Output().find("probe 1") != std::string::npos;
  }
  ASSERT_TRUE(found) << reader.Output();
  driver.Send("write across the network");
  EXPECT_TRUE(reader.WaitForOutput("\nacross the network"));
  driver.Send("quit");
  EXPECT_TRUE(reader.WaitForOutput("The host agent stopped.\n"));
  unsetenv("QUORVEL_CONSOLE_PORT");
}

}  // namespace
