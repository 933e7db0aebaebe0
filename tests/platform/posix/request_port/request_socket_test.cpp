// The request socket against real clients, well-behaved and not.
#include "support/request_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/request_port.h"
#include "request_port/request_wire.h"
#include "support/full_listen_queue.h"

namespace {

using namespace std::chrono_literals;

// Handler given to Serve: only command 225 gets text, the string "hello"; any other command yields
// nullopt, so no text comes from the handler for it.
std::optional<std::string> Hello(const platform::PortRequest& request) {
  if (request.command != 225) return std::nullopt;
  return std::string("hello");
}

// Opens a non-blocking, close-on-exec stream socket to the Unix path and returns its descriptor,
// or -1 after closing it when connect fails. The path is cut to fit sun_path with room left for
// the terminating zero. Being non-blocking, a connect to a listener whose queue is full fails at
// once instead of stalling the test.
int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the agent sends until it closes; "<open>" after it when it had not closed in time.
std::string ReadToEnd(int fd, std::chrono::milliseconds bound) {
  // The loop drains whatever is queued with MSG_DONTWAIT before waiting, so several replies or a
  // large one arrive whole; it returns only on a close, a reset, another error, or the deadline.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    char bytes[1024];
    ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      got.append(bytes, static_cast<size_t>(n));
      continue;
    }
    // A close that left the client's own bytes unread shows as a reset.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
    // Any error other than EAGAIN, or the deadline passing, appends the "<open>" marker, so an
    // expectation of exact bytes also fails when the agent never closed the connection.
    if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return got + "<open>";
    // Waits at most 20 ms for readability so the loop neither spins nor overshoots the deadline by
    // much; the deadline is checked again after each wake.
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, 20);
  }
}

// Expected bytes for a reply of this status and text, compared byte for byte with what ReadToEnd
// collects.
std::string Reply(uint32_t status, const std::string& text) {
  return platform::posix::EncodeReply(status, text);
}

// One client's request for the log; nothing, with the reason in `error`, when no reply came.
std::optional<std::string> Ask(platform::PortError& error) {
  // Both a failed connect and a failed ask leave their reason in `error`, which AskAsAClient shows
  // when it gives up; the ask is {225, 500} with 5000 as its time limit.
  auto connection = platform::ConnectRequestPort();
  if (!connection) {
    error = connection.error();
    return std::nullopt;
  }
  auto reply = (*connection)->Ask({225, 500}, 5000);
  if (!reply) {
    error = reply.error();
    return std::nullopt;
  }
  return *std::move(reply);
}

// Each test gets a fresh port opened at the path the `place` member sets up; `place` is declared
// before `port`, so it is built before SetUp opens the port and destroyed after the port is gone.
// The destructor's body closes the held client descriptors before any member is destroyed.
class RequestSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::OpenRequestPort();
    ASSERT_TRUE(opened) << opened.error().reason;
    port = *std::move(opened);
    // The event starts unset; RunAgentUntil waits on it together with the port, and Wait reports
    // kFirst when the event is what became ready.
    wake = platform::CreateLocalEvent(false, false);
  }
  ~RequestSocketTest() override {
    for (int fd : held) close(fd);
  }

  // The agent's side as the main loop runs it, on this thread, until `done` is set.
  void RunAgentUntil(const std::atomic<bool>& done) {
    // The 20 s bound keeps a client that never finishes from hanging the test, and the 100 ms
    // waits let `done` be seen soon after it is set; Serve runs only when Wait reports the port's
    // side ready.
    auto bound = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < bound) {
      if (port->Wait(*wake, std::chrono::milliseconds(100)) == platform::Waited::kSecond)
        port->Serve(Hello);
    }
  }

  // A well-behaved client's exchange while the agent runs; it tries again while the port
  // is crowded.
  std::string AskAsAClient() {
    std::atomic<bool> done{false};
    std::string reply;
    // The client must run on another thread because its request is served by the agent loop on
    // this one. It tries again every 50 ms for up to 10 s; on final failure the reply is the last
    // error text in angle brackets, so the EXPECT shows why.
    std::thread client([&] {
      auto bound = std::chrono::steady_clock::now() + 10s;
      std::optional<std::string> answer;
      platform::PortError error;
      while (!answer && std::chrono::steady_clock::now() < bound) {
        answer = Ask(error);
        if (!answer) std::this_thread::sleep_for(50ms);
      }
      reply = answer ? *answer : "<" + error.text + ">";
      // `reply` is written before `done` is set, and the thread is joined before `reply` is read.
      done = true;
    });
    RunAgentUntil(done);
    client.join();
    return reply;
  }

  ScopedRequestSocket place;
  std::unique_ptr<platform::RequestPort> port;
  std::unique_ptr<platform::Event> wake;
  // Descriptors of test clients, kept open for the rest of the test so their connections stay up
  // while the good client asks.
  std::vector<int> held;
};

struct HostileCase {
  const char* name;
  std::function<void(int fd)> act;  // on its connection, before the good client asks
  std::string expected;             // what it receives before the agent closes
};

TEST_F(RequestSocketTest, HostileClientsNeitherHoldTheLoopNorGetMoreThanTheirReply) {
  // A request whose second field is all ones; the "huge capacity" case sends only its first 8
  // bytes of it.
  const std::string header = platform::posix::EncodeRequest({225, 0xFFFFFFFFu});
  // Cases that send nothing or an incomplete request expect the agent to close with no bytes;
  // garbage and the flood expect a not-served reply; the all-ones request still gets "hello".
  HostileCase cases[] = {
      {"connects and sends nothing", [](int) {}, ""},
      {"sends half a request", [](int fd) { send(fd, "\xE1\0", 2, 0); }, ""},
      {"sends garbage", [](int fd) { send(fd, "garbage!", 8, 0); },
       Reply(platform::posix::kReplyNotServed, "")},
      {"sends a huge capacity", [&](int fd) { send(fd, header.data(), 8, 0); },
       Reply(platform::posix::kReplyText, "hello")},
      {"sends on and on",
       [](int fd) {
         // Sends 64 KiB blocks until the non-blocking send fails, which leaves the connection's
         // socket buffers full.
         std::string flood(1 << 16, '\xE1');
         while (send(fd, flood.data(), flood.size(), MSG_DONTWAIT) > 0) {
         }
       },
       Reply(platform::posix::kReplyNotServed, "")},
  };
  // For each case: the hostile connection is made and acts, a good client must then get "hello"
  // while it is still open, and finally the hostile side must read exactly its expected bytes
  // followed by a close, with the agent running meanwhile.
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(place.path());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    c.act(fd);
    EXPECT_EQ(AskAsAClient(), "hello");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      EXPECT_EQ(ReadToEnd(fd, 5s), c.expected);
      done = true;
    });
    RunAgentUntil(done);
    reader.join();
  }
}

TEST_F(RequestSocketTest, AClientThatNeverReadsItsReplyHoldsNothing) {
  // Eight clients each send a complete request and never read; a reply the agent cannot deliver
  // must not stop it from answering the ninth.
  for (int i = 0; i < 8; ++i) {
    int fd = Connect(place.path());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    std::string request = platform::posix::EncodeRequest({225, 500});
    send(fd, request.data(), request.size(), 0);
  }
  EXPECT_EQ(AskAsAClient(), "hello");
}

TEST_F(RequestSocketTest, AFloodOfConnectionsDelaysClientsButNeverHoldsTheLoop) {
  // Connects that fail once the listen queue fills are skipped; at least 16 must have succeeded
  // for the flood to mean anything.
  for (int i = 0; i < 200; ++i) {
    int fd = Connect(place.path());
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_GE(held.size(), 16u);
  // The loop still takes a stop at once.
  wake->Set();
  // With the event set, Wait must report kFirst, the stop, within the 10 s limit even with the
  // pending connections.
  EXPECT_EQ(port->Wait(*wake, std::chrono::milliseconds(10000)), platform::Waited::kFirst);
  EXPECT_EQ(AskAsAClient(), "hello");
}

TEST_F(RequestSocketTest, SocketIsForItsGroupAndGoesWithThePort) {
  struct stat status {};
  ASSERT_EQ(lstat(place.path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0660u);
  struct group* adm = getgrnam("adm");
  // The group is checked only when the adm group exists and the test runs as root.
  if (adm && geteuid() == 0) {
    EXPECT_EQ(status.st_gid, adm->gr_gid);
  }
  // Destroying the port must remove the socket file.
  port.reset();
  EXPECT_FALSE(std::filesystem::exists(place.path()));
}

TEST_F(RequestSocketTest, AccountsOutsideTheGroupAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  // Past the file's mode, so that only the agent's own check stands in the way.
  ASSERT_EQ(chmod(place.path().c_str(), 0666), 0);
  ASSERT_EQ(chmod(place.directory().path().c_str(), 0755), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  // The child gives up its groups, group and user before connecting; exit 2 means it could not
  // drop them, exit 3 that connect failed, and exit 0 that it wrote everything it read to the
  // pipe.
  if (child == 0) {
    close(pipeFds[0]);
    gid_t nogroup = 65534;
    if (setgroups(1, &nogroup) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = Connect(place.path());
    if (fd < 0) _exit(3);
    std::string request = platform::posix::EncodeRequest({225, 500});
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got = ReadToEnd(fd, 5s);
    ssize_t ignored = write(pipeFds[1], got.data(), got.size());
    (void)ignored;
    _exit(0);
  }
  // The parent closes its write end so the reader sees end of file once the child exits; without
  // that the read loop would never end.
  close(pipeFds[1]);
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    char bytes[256];
    ssize_t n;
    while ((n = read(pipeFds[0], bytes, sizeof bytes)) > 0)
      got.append(bytes, static_cast<size_t>(n));
    done = true;
  });
  RunAgentUntil(done);
  reader.join();
  close(pipeFds[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, Reply(platform::posix::kReplyRefused, ""));
}

// Another account's process that keeps `count` idle connections to the port,
// connecting again whenever the agent drops one, until destroyed. Made before
// any thread starts: the child allocates.
class IdleConnections {
 public:
  // The parent blocks until the child writes "!", which happens only after setuid succeeded; if
  // the child exits first, the read returns 0 and started_ stays false. A failed pipe leaves pid_
  // at -1 and started_ false.
  IdleConnections(const std::string& path, uid_t uid, int count) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      gid_t nogroup = 65534;
      if (setgroups(1, &nogroup) != 0 || setgid(65534) != 0 || setuid(uid) != 0) _exit(2);
      ssize_t told = write(ready[1], "!", 1);
      (void)told;
      // Each connect is retried every 1 ms until it succeeds, so the child eventually holds
      // exactly `count` connections.
      std::vector<pollfd> held(static_cast<size_t>(count));
      for (pollfd& one : held) {
        while ((one.fd = Connect(path)) < 0) usleep(1000);
        one.events = POLLIN;
      }
      for (;;) {
        // Poll has no timeout; any event on a connection, data or hangup, is taken as the agent
        // dropping it, so it is closed and replaced.
        poll(held.data(), held.size(), -1);
        for (pollfd& one : held) {
          if (!one.revents) continue;
          close(one.fd);
          while ((one.fd = Connect(path)) < 0) usleep(1000);
          one.revents = 0;
        }
      }
    }
    close(ready[1]);
    char told = 0;
    started_ = read(ready[0], &told, 1) == 1;
    close(ready[0]);
  }
  // The child loops forever, so it is killed outright and then reaped.
  ~IdleConnections() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST_F(RequestSocketTest, IdleConnectionsOfOtherAccountsNeverLockAClientOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  // Past the file's mode, so that every account reaches the agent's own limits.
  ASSERT_EQ(chmod(place.path().c_str(), 0666), 0);
  ASSERT_EQ(chmod(place.directory().path().c_str(), 0755), 0);
  struct Holder {
    uid_t uid;
    int count;
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
  } cases[] = {
      {"one account, twice the table and a queue of 16", {{65534, 32}}},
      {"five accounts, each at its share, more than the table",
       {{65530, 4}, {65531, 4}, {65532, 4}, {65533, 4}, {65534, 4}}},
      {"one account beyond the listen queue", {{65534, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<IdleConnections>> holders;
    for (const Holder& holder : c.holders) {
      holders.push_back(std::make_unique<IdleConnections>(place.path(), holder.uid, holder.count));
      EXPECT_TRUE(holders.back()->started());
    }
    // The agent serves while the holders crowd in, as the main loop would.
    std::atomic<bool> done{false};
    std::thread agent([&] { RunAgentUntil(done); });
    // The half second gives the holders time to fill the agent's table and the listen queue before
    // the good client tries.
    std::this_thread::sleep_for(500ms);
    // A crowding account can keep the kernel's listen queue full for a
    // moment, which a client is told as busy and asks again, as the reader
    // does; the agent itself must make room within a second.
    auto connection = platform::ConnectRequestPort();
    // Retries only while the failure is kBusy, at most 50 times 20 ms; any other kind ends the
    // loop at once.
    for (int again = 0;
         !connection && connection.error().kind == platform::PortFailure::kBusy && again < 50;
         ++again) {
      std::this_thread::sleep_for(20ms);
      connection = platform::ConnectRequestPort();
    }
    std::optional<platform::Result<std::string, platform::PortError>> answer;
    if (connection) answer = (*connection)->Ask({225, 500}, 5000);
    // The agent is stopped and joined before any ASSERT can return from the test, since a joinable
    // thread left behind would end the process.
    done = true;
    agent.join();
    // Checked first because `answer` stays empty when no connection was made.
    ASSERT_TRUE(connection) << connection.error().text;
    ASSERT_TRUE(*answer) << answer->error().text;
    EXPECT_EQ(**answer, "hello");
  }
}

TEST(RequestSocketClient, TellsNoAgentFromABusyOne) {
  ScopedRequestSocket place;
  // With nothing listening at the path the client must report kNotRunning; with the queue full,
  // kBusy.
  auto absent = platform::ConnectRequestPort();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, platform::PortFailure::kNotRunning) << absent.error().text;

  FullListenQueue busy(place.path());
  ASSERT_TRUE(busy.full());
  auto crowded = platform::ConnectRequestPort();
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error().kind, platform::PortFailure::kBusy) << crowded.error().text;
}

// What lies at the path when the agent starts.
struct LeftoverCase {
  const char* name;
  std::function<void(const std::string& path)> leave;
  bool opens;
};

TEST(RequestSocketStart, StaleSocketsGoAndAnythingElseStaysAndStopsTheOpening) {
  // Descriptor of the listening socket from the third case, closed after that case and reset so
  // later cases skip the close.
  int live = -1;
  LeftoverCase cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"a socket an earlier run left",
       [](const std::string& path) {
         // Binding and then closing leaves a socket file that nothing listens on, which the
         // opening must remove and replace.
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         close(fd);
       },
       true},
      {"a socket another agent listens on",
       [&](const std::string& path) {
         live = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address);
         listen(live, 1);
       },
       false},
      {"a regular file", [](const std::string& path) { WriteFileBytes(path, "mine"); }, false},
      {"a symbolic link",
       [](const std::string& path) { std::filesystem::create_symlink("/etc/passwd", path); },
       false},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRequestSocket place;
    c.leave(place.path());
    auto port = platform::OpenRequestPort();
    std::string reason = port ? "" : port.error().reason;
    EXPECT_EQ(bool(port), c.opens) << reason;
    if (!c.opens) {
      // A refused opening names the path in its reason and leaves the entry in place;
      // symlink_status checks the link itself rather than its target.
      EXPECT_NE(reason.find(place.path()), std::string::npos) << reason;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(place.path())));
    }
    if (live >= 0) close(live);
    live = -1;
  }
}

TEST(RequestSocketStart, ADirectoryOthersMayWriteIsRefused) {
  ScopedRequestSocket place;
  // A directory others may write must stop the opening before any socket file is created there.
  ASSERT_EQ(chmod(place.directory().path().c_str(), 0777), 0);
  auto port = platform::OpenRequestPort();
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().reason.find("directory"), std::string::npos) << port.error().reason;
  EXPECT_FALSE(std::filesystem::exists(place.path()));
}

}  // namespace
