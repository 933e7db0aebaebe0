// Named events and blocks between processes, and what a process that dies leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "shared_object.h"
#include "support/ipc_namespace.h"
#include "waitable_event.h"

namespace {

// Passed to Wait where a waiter is meant to block until it is killed.
constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Only bounds what should end at once; never reached when all is well.
constexpr int kBoundMs = 10000;
// Every shared block here is opened at this size, so the parent and its children agree on it.
constexpr uint32_t kBlockSize = 524;

// A forked process running `body`; one still there at the end is killed and reaped.
class Child {
 public:
  // The child process runs body and ends through _exit with its result, skipping the parent's
  // destructors and test teardown. pidfd_open gives a descriptor that turns readable when the
  // child exits, so ExitCode can wait with a time bound.
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) _exit(body());
    if (pid_ > 0) exitWatch_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Child() {
    // Any child not yet reaped is killed, so none outlives the test.
    if (pid_ > 0) Kill();
    if (exitWatch_ >= 0) close(exitWatch_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // A child counts as started only when both the fork and the pidfd succeeded, since ExitCode
  // needs the pidfd.
  bool started() const { return pid_ > 0 && exitWatch_ >= 0; }
  pid_t pid() const { return pid_; }

  // The exit code; -1 when the child is still there after the bound.
  int ExitCode() {
    pollfd ended{exitWatch_, POLLIN, 0};
    // A poll result other than 1 means the child has not exited within the bound; pid_ is kept so
    // the destructor kills it.
    if (poll(&ended, 1, kBoundMs) != 1) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Death by a signal maps to 128 plus the signal number; for example SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Kill() {
    // Reaping right after SIGKILL and clearing pid_ stops the destructor from killing the same
    // process twice.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int exitWatch_ = -1;
};

// A one-way pipe by which a child says it got somewhere.
class Signpost {
 public:
  Signpost() {
    // On failure both ends become -1, so Post then exits 90 and Await returns false.
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Signpost() {
    for (int end : ends_)
      if (end >= 0) close(end);
  }
  Signpost(const Signpost&) = delete;
  Signpost& operator=(const Signpost&) = delete;

  void Post() {
    char mark = 1;
    // A child that cannot post ends with exit code 90, which shows up in ExitCode.
    if (write(ends_[1], &mark, 1) != 1) _exit(90);
  }
  // In the parent, once the children are forked: true when one posted.
  bool Await() {
    // With its own write end closed, the parent sees end of file once every child has exited
    // without posting, instead of waiting for the full bound.
    close(ends_[1]);
    ends_[1] = -1;
    char mark = 0;
    pollfd ready{ends_[0], POLLIN, 0};
    return poll(&ready, 1, kBoundMs) == 1 && read(ends_[0], &mark, 1) == 1;
  }
  // The children block here until the parent calls Open.
  void Gate() {
    close(ends_[1]);
    char mark = 0;
    // Read returns 0 only when every write end is closed, meaning each gated child's copy and the
    // parent's. A byte read instead means something posted, so the child exits 91.
    if (read(ends_[0], &mark, 1) != 0) _exit(91);
  }
  // Closing the parent's last write end releases every child blocked in Gate at once. All children
  // must be forked before this call so that each inherits, and then closes, its own copy.
  void Open() {
    close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2];
};

// Whether a process sleeps in the kernel, as one blocked in a wait does.
bool Sleeps(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter comes two characters after the last ')', which closes the command name; rfind
  // handles names that themselves contain ')'. 'S' is an interruptible sleep.
  size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

bool AwaitSleep(pid_t pid) {
  // Up to kBoundMs tries, 1 ms apart, give roughly a 10-second bound.
  for (int tries = 0; tries < kBoundMs; ++tries) {
    if (Sleeps(pid)) return true;
    usleep(1000);
  }
  return false;
}

// Each test's objects sit in a namespace of their own, removed afterwards.
class NamedEventsTest : public ::testing::Test {
 protected:
  std::string Name(const std::string& what) const {
    return "QuorvelTest-" + names_.unique() + "-" + what;
  }

  std::unique_ptr<platform::Event> Event(const std::string& what, bool manualReset = false,
                                         bool initiallySet = false, bool create = true) {
    return platform::OpenNamedEvent(Name(what).c_str(), manualReset, initiallySet, create);
  }

  std::unique_ptr<platform::SharedBlock> Block(const std::string& what, bool create = true) {
    return platform::OpenSharedBlock(Name(what).c_str(), kBlockSize, create);
  }

  // The permission bits of a named object.
  int ModeOf(const std::string& what) {
    // Blocks and events are both opened here as shared-memory objects under their
    // SharedObjectName.
    int fd = shm_open(platform::SharedObjectName(Name(what)).c_str(), O_RDONLY, 0);
    if (fd < 0) return -1;
    struct stat info {};
    int mode = fstat(fd, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    close(fd);
    return mode;
  }

 private:
  ScopedIpcNamespace names_;
};

struct NameCase {
  const char* space;  // nullptr: QUORVEL_IPC_NAMESPACE unset
  const char* name;
  const char* objectName;
};

TEST(SharedObjectName, IsTheNameAfterTheNamespaceWithNoSlashes) {
  // An empty namespace behaves like an unset one, and every '/' in the namespace or the name
  // becomes '\'. One leading '/' is added, so "run-7-" with "a/b/" gives "/run-7-a\b\".
  const NameCase cases[] = {
      {nullptr, "Quorvel Agent_api_port_filemap", "/Quorvel Agent_api_port_filemap"},
      {"", "Quorvel Agent_api_port_filemap", "/Quorvel Agent_api_port_filemap"},
      {"run-7-", "a/b/", "/run-7-a\\b\\"},
      {"x/y-", "n", "/x\\y-n"},
  };
  // The variable is saved and restored so later tests see the environment as it was.
  const char* before = getenv("QUORVEL_IPC_NAMESPACE");
  std::string saved = before ? before : "";
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.space)
      setenv("QUORVEL_IPC_NAMESPACE", c.space, 1);
    else
      unsetenv("QUORVEL_IPC_NAMESPACE");
    EXPECT_EQ(platform::SharedObjectName(c.name), c.objectName);
  }
  if (before)
    setenv("QUORVEL_IPC_NAMESPACE", saved.c_str(), 1);
  else
    unsetenv("QUORVEL_IPC_NAMESPACE");
}

TEST_F(NamedEventsTest, AnotherProcessWritesTheBlockAndSetsTheEvent) {
  // The parent waits on the request event alone, on a local event and the request together, or on
  // two named events.
  enum class Waiter { kEvent, kLocalAndNamed, kNamedAndNamed };
  for (Waiter waiter : {Waiter::kEvent, Waiter::kLocalAndNamed, Waiter::kNamedAndNamed}) {
    std::string round = std::to_string(static_cast<int>(waiter));
    SCOPED_TRACE("waiter " + round);
    auto block = Block("block " + round);
    auto request = Event("request " + round);
    auto wake = waiter == Waiter::kNamedAndNamed ? Event("wake " + round)
                                                 : platform::CreateLocalEvent(false, false);
    ASSERT_TRUE(block && request && wake);

    Signpost waiting;
    Child client([&] {
      auto theirBlock = Block("block " + round, false);
      auto theirRequest = Event("request " + round, false, false, false);
      // The child opens the parent's objects without creating them before it gates, so any failure
      // shows up as exit code 1.
      if (!theirBlock || !theirRequest) return 1;
      waiting.Gate();
      // Most often the parent is asleep in its wait by now.
      AwaitSleep(getppid());
      // Four bytes copy "225" and its terminating NUL to offset 8, which the parent later reads as
      // a C string.
      memcpy(theirBlock->data() + 8, "225", 4);
      theirRequest->Set();
      return 0;
    });
    ASSERT_TRUE(client.started());
    waiting.Open();
    if (waiter == Waiter::kEvent)
      EXPECT_TRUE(request->Wait(kBoundMs));
    else
      EXPECT_EQ(platform::WaitForEither(*wake, *request, kBoundMs), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(block->data() + 8), "225");
    EXPECT_EQ(client.ExitCode(), 0);
  }
}

TEST_F(NamedEventsTest, ObjectsLeftByAProcessThatDiedAreUsedAsFound) {
  Child crashed([&] {
    auto block = Block("block");
    auto event = Event("event", true, true);
    if (!block || !event) return 1;
    block->data()[0] = 'x';
    // The child kills itself while it holds both objects, so return 2 is never reached.
    kill(getpid(), SIGKILL);
    return 2;
  });
  ASSERT_TRUE(crashed.started());
  ASSERT_EQ(crashed.ExitCode(), 128 + SIGKILL);

  auto block = Block("block");
  // The existing event keeps its creator's manual reset and set state, whatever this open asks
  // for, so two zero-timeout waits both succeed.
  auto event = Event("event", false, false);
  ASSERT_TRUE(block && event);
  EXPECT_EQ(block->data()[0], 'x');
  EXPECT_TRUE(event->Wait(0));
  EXPECT_TRUE(event->Wait(0)) << "still the manual-reset event it made";
}

TEST_F(NamedEventsTest, AProcessKilledHoldingTheLockBlocksNoOne) {
  auto event = Event("event");
  ASSERT_TRUE(event);
  Signpost holding;
  Child holder([&] {
    auto theirs = Event("event", false, false, false);
    // The child takes the event's internal lock through core() and then posts and pauses forever
    // while holding it.
    if (!theirs || !platform::LockCore(static_cast<platform::WaitableEvent&>(*theirs).core()))
      return 1;
    holding.Post();
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holding.Await());
  holder.Kill();

  // In a process of its own, so a lock never freed cannot hang the test.
  Child next([&] {
    // Inside the child the event must still be settable and wakeable. After a second Set, one
    // Wait(0) consumes the signal and the next Wait(0) fails, as an auto-reset event should.
    event->Set();
    auto local = platform::CreateLocalEvent(false, false);
    bool ok = platform::WaitForEither(*local, *event, kBoundMs) == 1;
    event->Set();
    ok = ok && event->Wait(0) && !event->Wait(0);
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(next.started());
  EXPECT_EQ(next.ExitCode(), 0);
}

TEST_F(NamedEventsTest, AWaiterKilledMidWaitTakesNoSignalWithIt) {
  auto event = Event("event");
  ASSERT_TRUE(event);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Signpost waiting;
    Child waiter([&] {
      auto theirs = Event("event", false, false, false);
      if (!theirs) return 1;
      waiting.Post();
      theirs->Wait(kInfinite);
      return 2;
    });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(waiting.Await());
    // The waiter must be asleep inside its wait before it is killed, so the kill lands mid-wait.
    ASSERT_TRUE(AwaitSleep(waiter.pid()));
    waiter.Kill();

    std::thread setter([&] {
      // Setting 20 ms later lets the parent's Wait block first; the dead waiter must not have
      // taken the signal.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event->Set();
    });
    EXPECT_TRUE(event->Wait(kBoundMs));
    setter.join();
  }
}

TEST_F(NamedEventsTest, ProcessesCreatingTheSameNamesAtOnceShareOneObject) {
  // Six children race to create the same block and event in each of 10 rounds.
  constexpr int kChildren = 6;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string suffix = " " + std::to_string(round);
    Signpost start;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kChildren; ++i)
      children.push_back(std::make_unique<Child>([&, i] {
        start.Gate();
        auto block = Block("block" + suffix);
        auto event = Event("event" + suffix, true);
        if (!block || !event) return 1;
        // Each child marks its own byte, so a child that created a second block would lose the
        // other children's marks.
        block->data()[i] = 1;
        event->Set();
        return 0;
      }));
    start.Open();
    for (auto& child : children) {
      ASSERT_TRUE(child->started());
      EXPECT_EQ(child->ExitCode(), 0);
    }
    auto block = Block("block" + suffix, false);
    auto event = Event("event" + suffix, true, false, false);
    ASSERT_TRUE(block && event);
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(block->data()[i], 1) << "child " << i;
    // The manual-reset event stays set after the first Set, so an unset event means some creator
    // replaced it.
    EXPECT_TRUE(event->Wait(0)) << "a later creator made the event afresh";
  }
}

TEST_F(NamedEventsTest, AnyLocalAccountMayOpenTheObjects) {
  // Umask 077 would strip the group and other bits, yet the objects must still come out at mode
  // 0666.
  mode_t previous = umask(077);
  auto block = Block("block");
  auto event = Event("event");
  umask(previous);
  ASSERT_TRUE(block && event);
  EXPECT_EQ(ModeOf("block"), 0666);
  EXPECT_EQ(ModeOf("event"), 0666);
}

TEST_F(NamedEventsTest, NamesTooLongForTheSystemOpenNothing) {
  // A 300-character name is too long for the system, and both opens must return null.
  std::string longName(300, 'n');
  EXPECT_EQ(Event(longName), nullptr);
  EXPECT_EQ(Block(longName), nullptr);
}

}  // namespace
