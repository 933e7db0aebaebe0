// The agent's console operations and real QuorvelRemote readers, as processes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/port_holder.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

// The pipe path a local reader puts in its error lines; NotReady in TwoHosts builds the same shape
// with a host in place of the dot.
const std::string kLocalPipe = "\\\\.\\pipe\\ridiZorivoz_read_console";

// A console driver on a port of its own; readers started from here use it too.
class ConsoleProcesses : public testing::Test {
 protected:
  // The port variable is set before the driver starts, and the endpoint is made at once, so every
  // test begins with a console waiting for a reader.
  ConsoleProcesses() {
    setenv("QUORVEL_CONSOLE_PORT", std::to_string(FreePort()).c_str(), 1);
    driver_ = Start({QUORVEL_CONSOLE_DRIVER_PATH});
    Command("create", "created");
  }
  // Clearing the variable keeps a later fixture in this process from inheriting this test's port.
  ~ConsoleProcesses() override { unsetenv("QUORVEL_CONSOLE_PORT"); }

  // Each child writes to its own file, out1, out2 and so on, numbered through started_, so a
  // replaced driver or a second reader never shares output with an earlier child.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments) {
    return std::make_unique<ChildProcess>(arguments, Input::kSocket,
                                          directory_.Path("out" + std::to_string(++started_)));
  }
  std::unique_ptr<ChildProcess> Reader(const std::string& host = ".") {
    return Start({QUORVEL_REMOTE_PATH, host});
  }
  // Sends a command and waits for its answer line.
  bool Command(const std::string& command, const std::string& answer) {
    // Answers are counted rather than searched for, because an earlier command may already have
    // printed the same line: with two "write 0" lines already there, this returns once a third
    // appears. It polls every 20 ms and gives up after 10 s.
    size_t before = Count(answer);
    driver_->Send(command + "\n");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Count(answer) == before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Probes until a reader is found.
  bool ProbeFinds() {
    // Up to 100 rounds, each one answered probe plus 50 ms, so a reader has several seconds to
    // connect.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Command("probe", "probe ")) {
        // found_ holds how many "probe 1" lines earlier calls have used up, so each call needs a
        // fresh success and a reader found before does not count again.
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
    // The search restarts one character past each hit, so overlapping occurrences count too.
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      ++count;
    return count;
  }

  TempDirectory directory_;
  std::unique_ptr<ChildProcess> driver_;
  int started_ = 0;
  size_t found_ = 0;
};

// The text carries percent signs and "%s", and the reader must show it unchanged, on a line of its
// own.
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
  // A second reader, while one is attached, exits with status 0 and prints only the error line
  // with code 231; the first reader keeps getting text.
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(second->Output(), "error: Host not ready : " + kLocalPipe + " 231\n");
  ASSERT_TRUE(Command("write still yours", "write 0"));
  EXPECT_TRUE(first->WaitForOutput("still yours"));
}

TEST_F(ConsoleProcesses, DepartedReaderIsNoticedAndTheNextOneFound) {
  auto first = Reader();
  ASSERT_TRUE(ProbeFinds());
  // After the reader's handle is dropped, the next write reports 1, the log records the
  // disconnection, and a new reader can then be found.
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
  // After quit the driver exits with 0, and the reader prints the stop message yet keeps running.
  driver_->Send("quit\n");
  EXPECT_EQ(driver_->Wait(), 0);
  EXPECT_TRUE(reader->WaitForOutput("The host agent stopped.\nCtrl-C to exit.\n"));
  // The 200 ms pause gives a reader that was about to exit time to do so before Running is
  // checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(reader->Running()) << "it waits for Ctrl-C";
  reader->Signal(SIGINT);
  // -1 is what the test expects from Wait once SIGINT has ended the reader.
  EXPECT_EQ(reader->Wait(), -1) << "Ctrl-C ends it";
}

TEST_F(ConsoleProcesses, SuspendedReaderDoesNotHoldTheAgent) {
  auto reader = Reader();
  ASSERT_TRUE(ProbeFinds());
  // SIGSTOP freezes the reader, so it stops taking data from its connection.
  reader->Signal(SIGSTOP);
  // fill sends up to 400 pieces of 65536 bytes, 26,214,400 bytes in all, and stops at the first
  // write not made; exactly one "fill 1" line means a write failed rather than blocking the
  // driver.
  ASSERT_TRUE(Command("fill 400", "fill "));
  EXPECT_EQ(Count("fill 1"), 1u) << driver_->Output();
  EXPECT_TRUE(Command("log", "console disconnected"));
  // The reader is resumed before its handle goes out of scope.
  reader->Signal(SIGCONT);
}

TEST_F(ConsoleProcesses, NoAgentGivesCodeTwo) {
  // With the driver gone nothing listens on the port, and the reader exits 0 with code 2 in its
  // error line.
  driver_->Send("quit\n");
  ASSERT_EQ(driver_->Wait(), 0);
  auto reader = Reader();
  EXPECT_EQ(reader->Wait(), 0);
  EXPECT_EQ(reader->Output(), "error: Host not ready : " + kLocalPipe + " 2\n");
}

// The port held by another program when the console starts: the reason is
// logged, and the next attempt after the port is freed listens on it.
TEST_F(ConsoleProcesses, PortHeldByAnotherProgramIsTakenOnceFree) {
  // The port comes from FreePort and is held at once, so the console's first attempt to listen on
  // it fails.
  int port = FreePort();
  PortHolder holder(static_cast<uint16_t>(port));
  ASSERT_TRUE(holder.held());
  // The new port is set before the second driver starts; assigning driver_ replaces the driver the
  // fixture made on its own port.
  setenv("QUORVEL_CONSOLE_PORT", std::to_string(port).c_str(), 1);
  driver_ = Start({QUORVEL_CONSOLE_DRIVER_PATH});
  ASSERT_TRUE(Command("create", "created"));
  // The log line gives the listen address and the system's reason.
  EXPECT_TRUE(Command("log", "console endpoint not started: cannot listen on [::]:" +
                                 std::to_string(port) + ": Address already in use"))
      << driver_->Output();
  holder.Release();
  // A second create after Release must now listen, so a create that failed can be retried.
  ASSERT_TRUE(Command("create", "created"));
  auto reader = Reader();
  ASSERT_TRUE(ProbeFinds());
  ASSERT_TRUE(Command("write served at last", "write 0"));
  EXPECT_TRUE(reader->WaitForOutput("\nserved at last"));
}

// Two hosts: the agent in one network namespace, the reader in another, joined
// on two networks: 10.77.0.0/24, private, which the default admits, and
// 192.0.2.0/24, which it does not.
class TwoHosts : public testing::Test {
 protected:
  // Addresses of the agent's end; the reader's end is .2 on each network, which is the address the
  // refusal log names.
  static constexpr const char* kAgentPrivate = "10.77.0.1";
  static constexpr const char* kAgentPublic = "192.0.2.1";

  void SetUp() override {
    // The namespaces need root and a working ip tool; without them the test is skipped rather than
    // failed.
    if (geteuid() != 0 || std::system("ip netns list >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs root and ip netns";
    // The id mixes the pid and a random number so that concurrent runs pick distinct names: pid
    // 123456 and random 42 give "2345642", so the link ends are "qv2345642a" and "qv2345642b", 10
    // characters, within the kernel's 15-character limit for interface names.
    std::string id =
        std::to_string(getpid() % 100000) + std::to_string(std::random_device()() % 100);
    agentHost_ = "qv-agent-" + id;
    readerHost_ = "qv-reader-" + id;
    std::string veth = "qv" + id;
    readerLink_ = veth + "b";
    // set -e stops the script at the first failing command; it makes both namespaces and a veth
    // pair with one end in each, gives each end an address on both networks, and brings the ends
    // and loopback up.
    std::string script =
        "set -e; ip netns add " + agentHost_ + "; ip netns add " + readerHost_ + "; ip link add " +
        veth + "a type veth peer name " + veth + "b" + "; ip link set " + veth + "a netns " +
        agentHost_ + "; ip link set " + veth + "b netns " + readerHost_ + "; ip -n " + agentHost_ +
        " addr add 192.0.2.1/24 dev " + veth + "a" + "; ip -n " + readerHost_ +
        " addr add 192.0.2.2/24 dev " + veth + "b" + "; ip -n " + agentHost_ +
        " addr add 10.77.0.1/24 dev " + veth + "a" + "; ip -n " + readerHost_ +
        " addr add 10.77.0.2/24 dev " + veth + "b" + "; ip -n " + agentHost_ + " link set " + veth +
        "a up; ip -n " + readerHost_ + " link set " + veth + "b up; ip -n " + agentHost_ +
        " link set lo up; ip -n " + readerHost_ + " link set lo up";
    // made_ is set before the script runs, so TearDown deletes the namespaces even when the script
    // fails halfway.
    made_ = true;
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
    // A fixed port works because both namespaces are new; the raw connection test also dials 7141
    // directly.
    setenv("QUORVEL_CONSOLE_PORT", "7141", 1);
  }
  void TearDown() override {
    unsetenv("QUORVEL_CONSOLE_PORT");
    // Errors are silenced because a namespace may never have been made.
    if (made_)
      std::system(("ip netns del " + agentHost_ + " 2>/dev/null; ip netns del " + readerHost_ +
                   " 2>/dev/null")
                      .c_str());
  }

  // The agent's console operations in the agent's namespace, endpoint made.
  std::unique_ptr<ChildProcess> Driver(const std::vector<std::string>& settings = {}) {
    // The driver runs inside the agent namespace through ip netns exec, with the settings appended
    // as --listen or --allow arguments.
    std::vector<std::string> arguments = {"ip", "netns", "exec", agentHost_,
                                          QUORVEL_CONSOLE_DRIVER_PATH};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    auto driver = std::make_unique<ChildProcess>(arguments, Input::kSocket, Output("driver"));
    // The endpoint is created before returning, so a reader started next finds it.
    driver->Send("create\n");
    EXPECT_TRUE(driver->WaitForOutput("created"));
    return driver;
  }
  // A reader in the other namespace, dialling one of the agent's two addresses.
  std::unique_ptr<ChildProcess> RemoteReader(const std::string& agentAddress) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", readerHost_, QUORVEL_REMOTE_PATH,
                                 agentAddress},
        Input::kSocket, Output("reader"));
  }
  // A reader on the agent's own host, giving "." as its host.
  std::unique_ptr<ChildProcess> LocalReader() {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", agentHost_, QUORVEL_REMOTE_PATH, "."},
        Input::kSocket, Output("local"));
  }
  // Probes until the driver finds a reader.
  static bool ProbeFinds(ChildProcess& driver) {
    // Counting from the current total lets earlier successes stay in the output; probes go out
    // every 50 ms without waiting for each answer, for up to 100 rounds.
    size_t before = Count(driver.Output(), "probe 1");
    for (int attempt = 0; attempt < 100; ++attempt) {
      driver.Send("probe\n");
      std::this_thread::sleep_for(50ms);
      if (Count(driver.Output(), "probe 1") > before) return true;
    }
    return false;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
  // The error line a reader prints for a host and a code, with the host in place of the dot of
  // kLocalPipe.
  static std::string NotReady(const std::string& host, int code) {
    return "error: Host not ready : \\\\" + host + "\\pipe\\ridiZorivoz_read_console " +
           std::to_string(code) + "\n";
  }
  // Output files are numbered through outputs_, as driver1, reader2 and so on, so no two children
  // share one.
  std::string Output(const std::string& name) {
    return directory_.Path(name + std::to_string(++outputs_));
  }

  std::string agentHost_;
  std::string readerHost_;
  std::string readerLink_;
  bool made_ = false;
  int outputs_ = 0;
  TempDirectory directory_;
};

TEST_F(TwoHosts, ReaderOnAnotherHostGetsTheStream) {
  auto driver = Driver();
  auto reader = RemoteReader(kAgentPrivate);
  ASSERT_TRUE(ProbeFinds(*driver)) << reader->Output();
  driver->Send("write across the network\n");
  EXPECT_TRUE(reader->WaitForOutput("\nacross the network"));
  // Quitting the driver must reach the reader across the network as the stop message.
  driver->Send("quit\n");
  EXPECT_TRUE(reader->WaitForOutput("The host agent stopped.\n"));
}

// Refused by default: a reader from a public address gets no byte, not even
// the word that the console is busy, and a refusal is logged once a minute.
TEST_F(TwoHosts, ReaderOutsideTheAllowListGetsNothing) {
  auto driver = Driver();
  auto refused = RemoteReader(kAgentPublic);
  // The refused reader exits 0 with code 5 in its error line.
  EXPECT_EQ(refused->Wait(), 0);
  EXPECT_EQ(refused->Output(), NotReady(kAgentPublic, 5));
  // bash opens a bare TCP connection and wc counts every byte until the agent closes it; timeout
  // bounds the attempt at 10 s, so Wait allows 15.
  ChildProcess raw({"ip", "netns", "exec", readerHost_, "timeout", "10", "bash", "-c",
                    std::string("exec 3<>/dev/tcp/") + kAgentPublic + "/7141 && wc -c <&3"},
                   Input::kSocket, Output("raw"));
  EXPECT_EQ(raw.Wait(std::chrono::seconds(15)), 0) << "the agent closes the connection";
  // "0" means the connection closed with no byte sent.
  EXPECT_EQ(raw.Output(), "0\n");
  // The probe answer is awaited first, so the log command after it comes once the refusals have
  // been handled.
  driver->Send("probe\n");
  ASSERT_TRUE(driver->WaitForOutput("probe 0"));
  driver->Send("log\n");
  ASSERT_TRUE(driver->WaitForOutput("log "));
  EXPECT_EQ(Count(driver->Output(), "console refused 192.0.2.2"), 1u) << driver->Output();

  // A reader on the private address is still admitted after the refusals.
  auto allowed = RemoteReader(kAgentPrivate);
  ASSERT_TRUE(ProbeFinds(*driver)) << allowed->Output();
  driver->Send("write report\n");
  EXPECT_TRUE(allowed->WaitForOutput("\nreport"));
}

TEST_F(TwoHosts, AllowSettingAdmitsItsNetworksOnly) {
  // The allow list replaces the default: the private network is now refused with code 5 and the
  // public one admitted.
  auto driver = Driver({"--allow=192.0.2.0/24"});
  auto refused = RemoteReader(kAgentPrivate);
  EXPECT_EQ(refused->Wait(), 0);
  EXPECT_EQ(refused->Output(), NotReady(kAgentPrivate, 5));
  auto allowed = RemoteReader(kAgentPublic);
  ASSERT_TRUE(ProbeFinds(*driver)) << allowed->Output();
  driver->Send("write listed\n");
  EXPECT_TRUE(allowed->WaitForOutput("\nlisted"));
}

TEST_F(TwoHosts, ListenSettingLeavesOtherAddressesClosed) {
  auto driver = Driver({"--listen=10.77.0.1", "--allow=0.0.0.0/0"});
  auto elsewhere = RemoteReader(kAgentPublic);
  EXPECT_EQ(elsewhere->Wait(), 0);
  EXPECT_EQ(elsewhere->Output(), NotReady(kAgentPublic, 2));
  auto reader = RemoteReader(kAgentPrivate);
  ASSERT_TRUE(ProbeFinds(*driver)) << reader->Output();
}

// A reader whose network vanishes (no FIN, no RST) frees the one console
// within 15 s while the agent writes every 10 s, whether the link went while
// the connection was idle or with a write unacknowledged; the reader in turn
// notices that the agent is gone.
TEST_F(TwoHosts, VanishedReaderFreesTheConsoleWithinFifteenSeconds) {
  // The case with a write pending runs second, on a fresh driver and a fresh reader.
  for (bool writeUnacknowledged : {false, true}) {
    SCOPED_TRACE(writeUnacknowledged ? "write pending" : "idle");
    // Each round brings the reader's link up first, since the round before left it down.
    ASSERT_EQ(std::system(("ip -n " + readerHost_ + " link set " + readerLink_ + " up").c_str()),
              0);
    auto driver = Driver();
    auto vanishing = RemoteReader(kAgentPrivate);
    ASSERT_TRUE(ProbeFinds(*driver)) << vanishing->Output();
    driver->Send("write before\n");
    ASSERT_TRUE(vanishing->WaitForOutput("\nbefore"));

    // The link goes down with the connection established, and the clock for the 15 s limit starts
    // right after.
    ASSERT_EQ(std::system(("ip -n " + readerHost_ + " link set " + readerLink_ + " down").c_str()),
              0);
    auto start = std::chrono::steady_clock::now();
    // This write goes out with no peer left to acknowledge it.
    if (writeUnacknowledged) driver->Send("write unacknowledged\n");
    // tick writes every 10 s from the start mimic the agent's 10-second cadence, so one falls
    // inside the 15 s limit.
    auto nextWrite = start + 10s;
    std::unique_ptr<ChildProcess> local;
    bool attached = false;
    while (!attached && std::chrono::steady_clock::now() - start < 15s) {
      if (std::chrono::steady_clock::now() >= nextWrite) {
        driver->Send("write tick\n");
        nextWrite += 10s;
      }
      // A local reader is started again whenever the one before has exited, as a reader refused
      // while the console is held does.
      if (!local || !local->Running()) local = LocalReader();
      // Each round waits 250 ms for the reader to connect and 250 ms for the probe answer, roughly
      // two rounds a second.
      std::this_thread::sleep_for(250ms);
      size_t before = Count(driver->Output(), "probe 1");
      driver->Send("probe\n");
      std::this_thread::sleep_for(250ms);
      attached = Count(driver->Output(), "probe 1") > before;
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(attached) << "after " << took.count() << " ms";
    std::cout << "new reader attached after " << took.count() << " ms\n";
    // Without a new reader there is nothing to write to, so the test ends here.
    if (!attached) return;
    driver->Send("write welcome\n");
    EXPECT_TRUE(local->WaitForOutput("\nwelcome"));
    // The vanished reader, its link still down, must notice the silence on its own within 15 s.
    EXPECT_TRUE(vanishing->WaitForOutput("The host agent stopped.\n", 15s))
        << "the reader notices its agent is gone";
  }
}

}  // namespace
