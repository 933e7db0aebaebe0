// The console endpoint on its TCP port, with readers in this process.
#include "platform/console_endpoint.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/console/console.h"
#include "console_endpoint/socket_console_stream.h"
#include "fake_clock.h"
#include "support/free_port.h"
#include "support/log_text.h"
#include "support/port_holder.h"

namespace {

using platform::ConsoleEndpoint;
using platform::ConsoleStream;

constexpr const char* kPortVariable = "QUORVEL_CONSOLE_PORT";
constexpr int kBoundMs = 10000;  // a broken endpoint fails the test instead of hanging it
constexpr const char* kEnded = "(ended)";
constexpr const char* kNothingCame = "(nothing came)";

// Tells whether an IPv6 socket can bind to ::1; the zeroed port lets the kernel pick one. Tests
// skip their IPv6 steps when this is false.
bool HasIpv6Loopback() {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in6 loopback = {};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  bool bound = bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  close(probe);
  return bound;
}

// SIGPIPE at its default disposition and deliverable to this thread, so a
// send that raised it would end the test run.
class DefaultSigpipe {
 public:
  // Saves the process-wide SIGPIPE action and this thread's mask so the destructor can put both
  // back, in the reverse order of setting them.
  DefaultSigpipe() {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &savedAction_);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, &savedMask_);
  }
  ~DefaultSigpipe() {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    sigaction(SIGPIPE, &savedAction_, nullptr);
  }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  struct sigaction savedAction_ = {};
  sigset_t savedMask_ = {};
};

// What the stream gives within the bound: some bytes, kEnded or kNothingCame.
std::string ReadSome(ConsoleStream& stream) {
  // The stream from OpenConsole is cast to SocketConsoleStream and its connection is polled first.
  // Read is then called only once bytes or the end are there, so it does not block.
  pollfd watch = {static_cast<platform::posix::SocketConsoleStream&>(stream).connection(), POLLIN,
                  0};
  // A timeout and a poll error both count as nothing came.
  if (poll(&watch, 1, kBoundMs) != 1) return kNothingCame;
  // At most 4096 bytes per call; a Read with no value is taken as the end of the stream.
  return stream.Read(4096).value_or(kEnded);
}

// Reads until `count` bytes came; stops early at the end or when nothing comes.
std::string ReadBytes(ConsoleStream& stream, size_t count) {
  std::string bytes;
  // Example: asked for 7 bytes when the stream gives "\nrep" and then ends, this returns
  // "\nrep(ended)", which no expected text equals.
  while (bytes.size() < count) {
    std::string some = ReadSome(stream);
    if (some == kEnded || some == kNothingCame) return bytes + some;
    bytes += some;
  }
  return bytes;
}

bool HasPendingBytes(ConsoleStream& stream) {
  pollfd watch = {static_cast<platform::posix::SocketConsoleStream&>(stream).connection(), POLLIN,
                  0};
  // A zero timeout makes this a check of what is already buffered, not a wait.
  return poll(&watch, 1, 0) == 1;
}

platform::ConsoleAccess Everyone() {
  platform::ConsoleAccess access;
  // Admits every peer and leaves the other access fields at their defaults.
  access.admit = [](const platform::ConsoleAddress&) { return true; };
  return access;
}

platform::ConsoleAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The IPv4-mapped IPv6 form ::ffff:a.b.c.d, the form in which the endpoint reports IPv4 peers
  // and takes IPv4 listen addresses.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

platform::ConsoleAddress Ipv6Loopback() {
  // All zero bytes with the last one set to 1, that is ::1.
  platform::ConsoleAddress address{};
  address[15] = 1;
  return address;
}

// The endpoint, or null with the reason in `error`.
std::unique_ptr<ConsoleEndpoint> Make(const platform::ConsoleAccess& access,
                                      std::string* error = nullptr) {
  // On failure only the reason text is kept; callers assert on its exact wording.
  platform::Result<std::unique_ptr<ConsoleEndpoint>> made = platform::CreateConsoleEndpoint(access);
  if (made) return *std::move(made);
  if (error) *error = made.error().reason;
  return nullptr;
}

// Reads back the port SetUp put in the variable; std::stoi throws if the value is missing or not a
// number.
uint16_t TestPort() { return static_cast<uint16_t>(std::stoi(getenv("QUORVEL_CONSOLE_PORT"))); }

// The identities (inodes) of this process's sockets that listen on the port.
std::set<ino_t> ListeningSockets(uint16_t port) {
  // Walks /proc/self/fd. If that directory cannot be opened the set is empty, which fails the
  // caller's size check.
  std::set<ino_t> found;
  DIR* descriptors = opendir("/proc/self/fd");
  if (!descriptors) return found;
  while (dirent* entry = readdir(descriptors)) {
    // Skips "." and ".."; every other name is a descriptor number.
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    struct stat status = {};
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage local = {};
    socklen_t localSize = sizeof local;
    // Keeps only sockets in the listening state, of any family. The descriptor of the directory
    // being read is not a socket and drops out here.
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
      continue;
    // Families other than IPv4 and IPv6 get port 0 and so never match the test port.
    uint16_t localPort =
        local.ss_family == AF_INET6  ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
        : local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                                     : 0;
    // The inode identifies the socket itself, so a listener closed and made again on the same port
    // shows up as a different entry.
    if (localPort == port) found.insert(status.st_ino);
  }
  closedir(descriptors);
  return found;
}

platform::ConsoleWrite WriteText(ConsoleEndpoint& endpoint, const std::string& text) {
  // The length is narrowed to the 32-bit count that Write takes.
  return endpoint.Write(text.data(), static_cast<uint32_t>(text.size()));
}

// Each test has a port of its own in the variable both sides read.
class ConsoleEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any previous value is kept so TearDown can restore it, leaving other tests the environment
    // as it was.
    const char* previous = getenv(kPortVariable);
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    // FreePort returns 0 when it finds no port. The fatal assertion then ends SetUp, and the test
    // body does not run.
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    setenv(kPortVariable, std::to_string(port).c_str(), 1);
  }

  void TearDown() override {
    if (hadPrevious_)
      setenv(kPortVariable, previous_.c_str(), 1);
    else
      unsetenv(kPortVariable);
  }

  static std::unique_ptr<ConsoleStream> Open(const char* host = ".") {
    auto opened = platform::OpenConsole(host);
    if (!opened) {
      // The test is marked failed but goes on. The null result lets the caller's ASSERT_NE stop
      // it.
      ADD_FAILURE() << "refused " << static_cast<int>(opened.error().reason);
      return nullptr;
    }
    return *std::move(opened);
  }

  // The counterpart of Open: it expects a refusal and returns its reason. An unexpected success is
  // a failure and returns kOther, which no test expects.
  static platform::ConsoleRefusal OpenError(const char* host = ".") {
    auto opened = platform::OpenConsole(host);
    if (opened) {
      ADD_FAILURE() << "opened";
      return platform::ConsoleRefusal::kOther;
    }
    EXPECT_EQ(opened.error().systemStatus, 0u) << "no system code here";
    return opened.error().reason;
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

TEST_F(ConsoleEndpointTest, WritesWithoutAReaderAreStillListening) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  // With nobody attached even an empty write gives kNoReader, so the result tells whether a reader
  // is there, not how many bytes went.
  EXPECT_EQ(WriteText(*endpoint, "text"), platform::ConsoleWrite::kNoReader);
  EXPECT_EQ(endpoint->Write("", 0), platform::ConsoleWrite::kNoReader);
}

TEST_F(ConsoleEndpointTest, ReaderReceivesExactlyTheWrittenBytes) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  // Starts like the verdicts and holds a zero byte: all of it passes unchanged.
  const std::string text("AB\0line\r\n\xff", 11);
  EXPECT_EQ(WriteText(*endpoint, text), platform::ConsoleWrite::kWritten);
  // An empty write with a reader attached is kWritten and sends nothing, which the HasPendingBytes
  // check below confirms.
  EXPECT_EQ(endpoint->Write("", 0), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(ReadBytes(*reader, text.size()), text);
  EXPECT_FALSE(HasPendingBytes(*reader));
}

TEST_F(ConsoleEndpointTest, WriteLargerThanTheSocketBuffersArrivesWhole) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  // 16 << 20 is 16 MiB, far beyond loopback socket buffers, so Write must keep sending while the
  // reader drains.
  std::string text(16 << 20, '\0');
  // i * 7 changes from byte to byte and i / 4096 shifts the pattern every 4 KiB. A dropped,
  // repeated or reordered chunk therefore shows up as a mismatch.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  {
    // The reader runs on its own thread because the write cannot finish until bytes are taken. The
    // jthread joins at the closing brace, before received is compared.
    std::jthread reading([&] { received = ReadBytes(*reader, text.size()); });
    EXPECT_EQ(WriteText(*endpoint, text), platform::ConsoleWrite::kWritten);
  }
  EXPECT_TRUE(received == text) << "received " << received.size() << " bytes";
}

TEST_F(ConsoleEndpointTest, SecondReaderIsBusyWhileOneIsAttached) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  auto first = Open();
  ASSERT_NE(first, nullptr);
  // The second opener is refused as busy, while the first stays attached and keeps receiving.
  EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kBusy);
  EXPECT_EQ(WriteText(*endpoint, "still yours"), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(ReadBytes(*first, 11), "still yours");
}

// However the reader leaves, it stays attached until a write notices, that
// write alone says so, and SIGPIPE never comes.
TEST_F(ConsoleEndpointTest, ReaderThatLeftIsDroppedByTheWriteThatNoticesIt) {
  struct Case {
    const char* name;
    bool leavesBytesUnread;  // its close resets the connection
  };
  // "closes" leaves nothing unread, so its close is an orderly shutdown. "resets" has bytes it
  // never read, so the kernel answers its close with a reset.
  for (const Case& c : {Case{"closes", false}, Case{"resets", true}}) {
    SCOPED_TRACE(c.name);
    // Set up fresh for each case, so a SIGPIPE from a write to the dead connection would end the
    // run instead of being ignored.
    DefaultSigpipe sigpipe;
    auto endpoint = Make(Everyone());
    ASSERT_NE(endpoint, nullptr);
    auto first = Open();
    ASSERT_NE(first, nullptr);
    if (c.leavesBytesUnread) {
      ASSERT_EQ(WriteText(*endpoint, "unread"), platform::ConsoleWrite::kWritten);
    }
    first.reset();

    // The departed reader still holds the console: a new opener is told it is busy until a write
    // finds the connection dead.
    EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kBusy);
    // Only the first write after the departure reports kReaderGone. Writes after it report
    // kNoReader, and a new reader can attach.
    EXPECT_EQ(WriteText(*endpoint, "noticed"), platform::ConsoleWrite::kReaderGone);
    EXPECT_EQ(WriteText(*endpoint, "none"), platform::ConsoleWrite::kNoReader);
    EXPECT_EQ(endpoint->Write("", 0), platform::ConsoleWrite::kNoReader);

    auto next = Open();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(WriteText(*endpoint, "again"), platform::ConsoleWrite::kWritten);
    EXPECT_EQ(ReadBytes(*next, 5), "again");
  }
}

TEST_F(ConsoleEndpointTest, DestroyingTheEndpointEndsTheReadersStream) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(WriteText(*endpoint, "last"), platform::ConsoleWrite::kWritten);
  // Bytes already sent still arrive after the endpoint is destroyed. Then the stream ends, and new
  // openers find no agent.
  endpoint.reset();
  EXPECT_EQ(ReadBytes(*reader, 4), "last");
  EXPECT_EQ(ReadSome(*reader), kEnded);
  EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kNoAgent);
}

TEST_F(ConsoleEndpointTest, ReaderThatStopsReadingCountsAsGone) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  auto idle = Open();
  ASSERT_NE(idle, nullptr);
  // 64 KiB per write, at most 4096 writes: 256 MiB in all.
  const std::string piece(64 << 10, 'x');
  // Far more than loopback buffers hold, so one write must wait out the limit.
  platform::ConsoleWrite result = platform::ConsoleWrite::kWritten;
  for (int i = 0; i < 4096 && result == platform::ConsoleWrite::kWritten; ++i)
    result = WriteText(*endpoint, piece);
  // The idle reader never reads, so some write blocks until the endpoint's limit and then drops
  // the reader as gone. Every later write finds no reader.
  EXPECT_EQ(result, platform::ConsoleWrite::kReaderGone);
  EXPECT_EQ(WriteText(*endpoint, "x"), platform::ConsoleWrite::kNoReader);
}

TEST_F(ConsoleEndpointTest, ReadersAttachOverIpv4AndIpv6) {
  auto endpoint = Make(Everyone());
  ASSERT_NE(endpoint, nullptr);
  // "localhost" may resolve to either family. The "::1" case is skipped where the IPv6 loopback
  // cannot be bound.
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    SCOPED_TRACE(host);
    if (std::string(host) == "::1" && !HasIpv6Loopback()) continue;
    auto reader = Open(host);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(WriteText(*endpoint, host), platform::ConsoleWrite::kWritten);
    EXPECT_EQ(ReadBytes(*reader, std::string(host).size()), host);
    reader.reset();
    // This write detaches each host's reader, so the next host's Open finds the console free.
    EXPECT_EQ(WriteText(*endpoint, "gone"), platform::ConsoleWrite::kReaderGone);
  }
}

TEST_F(ConsoleEndpointTest, OpenFailsWithTheCodeForWhatIsMissing) {
  struct Case {
    const char* host;
    platform::ConsoleRefusal error;
  };
  // No endpoint is made in this test, so the local names find no agent. A name under the reserved
  // .invalid domain never resolves and counts as unreachable.
  for (const Case& c : {Case{".", platform::ConsoleRefusal::kNoAgent},
                        Case{"127.0.0.1", platform::ConsoleRefusal::kNoAgent},
                        Case{"no-such-host.invalid", platform::ConsoleRefusal::kUnreachable}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(OpenError(c.host), c.error);
  }
}

TEST_F(ConsoleEndpointTest, SecondEndpointOnTheSamePortCannotBeMade) {
  auto first = Make(Everyone());
  ASSERT_NE(first, nullptr);
  std::string error;
  // The second endpoint fails on the port the first one holds. Its reason names the wildcard [::]
  // and the port.
  EXPECT_EQ(Make(Everyone(), &error), nullptr);
  EXPECT_EQ(error, "console endpoint not started: cannot listen on [::]:" +
                       std::to_string(TestPort()) + ": Address already in use");
}

// A program that holds the port on IPv6 alone must not leave the agent on
// IPv4 alone, with IPv6 readers reaching that program instead.
TEST_F(ConsoleEndpointTest, PortHeldOnIpv6AloneIsNotHalfListened) {
  PortHolder holder(TestPort(), platform::ConsoleAddress{}, true);
  if (!holder.held()) GTEST_SKIP() << "no IPv6";
  std::string error;
  EXPECT_EQ(Make(Everyone(), &error), nullptr);
  EXPECT_EQ(error, "console endpoint not started: cannot listen on [::]:" +
                       std::to_string(TestPort()) + ": Address already in use");
  // The failed endpoint left no IPv4 listener behind, so an IPv4 opener finds no agent.
  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNoAgent);
}

// Only a reader the agent admits learns anything, even whether the console is
// busy; the peer's address is what the agent is asked about.
TEST_F(ConsoleEndpointTest, PeerNotAdmittedIsClosedUntold) {
  std::mutex asked;
  std::vector<platform::ConsoleAddress> peers;
  bool admitting = false;
  platform::ConsoleAccess access;
  // The peers list and the flag are read and written only under the mutex, because the admitter
  // may be called on the endpoint's own thread.
  access.admit = [&](const platform::ConsoleAddress& peer) {
    std::lock_guard lock(asked);
    peers.push_back(peer);
    return admitting;
  };
  auto endpoint = Make(access);
  ASSERT_NE(endpoint, nullptr);
  // A refused peer gets kNotAdmitted and the endpoint stays without a reader, as the write below
  // shows.
  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNotAdmitted);
  if (HasIpv6Loopback()) {
    EXPECT_EQ(OpenError("::1"), platform::ConsoleRefusal::kNotAdmitted);
  }
  EXPECT_EQ(WriteText(*endpoint, "report"), platform::ConsoleWrite::kNoReader);
  {
    std::lock_guard lock(asked);
    ASSERT_GE(peers.size(), 1u);
    // The IPv4 peer is reported in its mapped form, and the IPv6 peer as ::1.
    EXPECT_EQ(peers[0], Ipv4(127, 0, 0, 1));
    if (HasIpv6Loopback()) {
      ASSERT_EQ(peers.size(), 2u);
      EXPECT_EQ(peers[1], Ipv6Loopback());
    }
    // Set under the lock so the next admit call sees it.
    admitting = true;
  }
  auto reader = Open("127.0.0.1");
  ASSERT_NE(reader, nullptr);
  {
    std::lock_guard lock(asked);
    admitting = false;
  }
  // Admission is decided before busy: a peer that is refused is never told that a reader is
  // attached.
  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNotAdmitted)
      << "not told it is busy";
  EXPECT_EQ(WriteText(*endpoint, "report"), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(ReadBytes(*reader, 6), "report");
}

// The agent greets a reader as soon as it is told of it: once for each reader
// that becomes attached, never for one refused or told the console is busy.
TEST_F(ConsoleEndpointTest, TellsOfEachReaderAttachedAndOfNoOther) {
  std::mutex mutex;
  std::condition_variable told;
  int arrivals = 0;
  bool admitting = false;
  platform::ConsoleAccess access;
  access.admit = [&](const platform::ConsoleAddress&) {
    std::lock_guard lock(mutex);
    return admitting;
  };
  // Counts each attachment and wakes the wait in arrivalsAfterAWhile.
  access.arrived = [&] {
    std::lock_guard lock(mutex);
    ++arrivals;
    told.notify_all();
  };
  // Waits up to 5 s for the count to reach expected, then returns the count as it stands. Too few
  // arrivals show up as a mismatch, not a hang.
  auto arrivalsAfterAWhile = [&](int expected) {
    std::unique_lock lock(mutex);
    told.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals >= expected; });
    return arrivals;
  };
  auto endpoint = Make(access);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_TRUE(endpoint->TellsArrivals());

  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNotAdmitted);
  {
    std::lock_guard lock(mutex);
    admitting = true;
  }
  auto first = Open();
  ASSERT_NE(first, nullptr);
  // The refused opener above brought no arrival, so the first attached reader makes exactly one.
  EXPECT_EQ(arrivalsAfterAWhile(1), 1);
  EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kBusy);
  first.reset();
  // Only the write that notices the first reader gone frees the console.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Up to 100 tries 10 ms apart, about one second, for a write to find the first reader gone.
    if (WriteText(*endpoint, "x") == platform::ConsoleWrite::kReaderGone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto second = Open();
  ASSERT_NE(second, nullptr);
  // The busy refusal added none, so the second reader brings the count to exactly two.
  EXPECT_EQ(arrivalsAfterAWhile(2), 2);
}

TEST_F(ConsoleEndpointTest, WithoutAnAdmitterNobodyAttaches) {
  // A default ConsoleAccess has no admit callback; with none, every peer is refused and the
  // console never gets a reader.
  auto endpoint = Make(platform::ConsoleAccess{});
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNotAdmitted);
  EXPECT_EQ(WriteText(*endpoint, "report"), platform::ConsoleWrite::kNoReader);
}

TEST_F(ConsoleEndpointTest, ListensOnlyOnTheGivenAddresses) {
  platform::ConsoleAccess access = Everyone();
  // Not on this machine: the endpoint is made all the same, as at a boot
  // where the agent starts before the network.
  access.listenAddresses = {Ipv4(127, 0, 0, 1), Ipv4(192, 0, 2, 77), Ipv4(127, 0, 0, 1)};
  auto endpoint = Make(access);
  ASSERT_NE(endpoint, nullptr);
  if (HasIpv6Loopback()) {
    // Nothing listens on ::1, because only IPv4 addresses were given.
    EXPECT_EQ(OpenError("::1"), platform::ConsoleRefusal::kNoAgent);
  }
  auto reader = Open("127.0.0.1");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(WriteText(*endpoint, "v4"), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(ReadBytes(*reader, 2), "v4");
  reader.reset();
  EXPECT_EQ(WriteText(*endpoint, "gone"), platform::ConsoleWrite::kReaderGone);

  if (!HasIpv6Loopback()) return;
  access.listenAddresses = {Ipv6Loopback()};
  endpoint = Make(access);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(OpenError("127.0.0.1"), platform::ConsoleRefusal::kNoAgent);
  reader = Open("::1");
  ASSERT_NE(reader, nullptr);
}

TEST_F(ConsoleEndpointTest, AddressThatCannotBeBoundMakesNoEndpoint) {
  auto all = Make(Everyone());
  // all holds the test port on the wildcard address, so binding any listed address on that port
  // fails.
  ASSERT_NE(all, nullptr);
  platform::ConsoleAccess access = Everyone();
  access.listenAddresses = {Ipv4(192, 0, 2, 77), Ipv4(127, 0, 0, 1)};
  std::string error;
  EXPECT_EQ(Make(access, &error), nullptr) << "the port is taken";
  // The reason names the first address in the list, written as address:port.
  EXPECT_EQ(error, "console endpoint not started: cannot listen on 192.0.2.77:" +
                       std::to_string(TestPort()) + ": Address already in use");
  if (!HasIpv6Loopback()) return;
  access.listenAddresses = {Ipv6Loopback()};
  EXPECT_EQ(Make(access, &error), nullptr);
  // An IPv6 address is written in brackets, as [::1]:port.
  EXPECT_EQ(error, "console endpoint not started: cannot listen on [::1]:" +
                       std::to_string(TestPort()) + ": Address already in use");
}

TEST_F(ConsoleEndpointTest, UnusablePortVariableMakesNoEndpoint) {
  // Empty, zero, beyond 65535, a number followed by more text, and no digits at all: each value is
  // refused with the same reason.
  for (const char* value : {"", "0", "65536", "71 41", "port"}) {
    SCOPED_TRACE(value);
    setenv(kPortVariable, value, 1);
    std::string error;
    EXPECT_EQ(Make(Everyone(), &error), nullptr);
    EXPECT_EQ(error, "console endpoint not started: QUORVEL_CONSOLE_PORT holds no port");
    // The opener reads the same variable, so it finds no agent either.
    EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kNoAgent);
  }
}

// The agent's console on its real endpoint: readers come and go on one
// listening socket, and a port held elsewhere is taken once it is free.
class ConsoleOnItsPort : public ConsoleEndpointTest {
 protected:
  // The members are declared in this order because log is built from clock, and console from both.
  platform::FakeClock clock;
  FakeLog log{clock};
  Console console{log.log, clock, Everyone()};
};

// Closed and bound anew after each reader, the port would be free for a
// moment each time, for any local program to take.
TEST_F(ConsoleOnItsPort, FiftyReadersLeaveTheListeningSocketAsItWas) {
  console.Open();
  // Taken once after Open. Every round below must leave this same single socket listening.
  const std::set<ino_t> listening = ListeningSockets(TestPort());
  ASSERT_EQ(listening.size(), 1u);
  for (int reader = 0; reader < 50; ++reader) {
    SCOPED_TRACE(reader);
    auto stream = Open();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(console.Probe());
    ASSERT_EQ(console.Write("report"), Console::WriteResult::kWritten);
    // The reader first gets a newline greeting, then the written text: 1 + 6 = 7 bytes.
    ASSERT_EQ(ReadBytes(*stream, 7), "\nreport");
    stream.reset();
    ASSERT_EQ(console.Write("after"), Console::WriteResult::kNotWritten);
    ASSERT_FALSE(console.Attached());
    ASSERT_EQ(ListeningSockets(TestPort()), listening);
    // If a PortHolder could take the port here, the console's listener would have let it go.
    ASSERT_FALSE(PortHolder(TestPort()).held()) << "another program took the port";
    // A minute apart, the log's budget for arrivals and departures logs each.
    clock.Advance(MinuteBudget::kMinuteMs);
  }
  // Each of the 50 departures must appear in the log as its own line.
  std::string text = log.Drain();
  size_t left = 0;
  for (size_t at = text.find("console disconnected"); at != std::string::npos;
       at = text.find("console disconnected", at + 1))
    ++left;
  EXPECT_EQ(left, 50u);
}

TEST_F(ConsoleOnItsPort, PortHeldAtStartIsListenedOnWithinAMinuteOfBeingFreed) {
  PortHolder holder(TestPort());
  ASSERT_TRUE(holder.held());
  // The open fails while the holder has the port, and the reason is logged at the end of the log
  // text.
  console.Open();
  std::string logged = log.Drain();
  std::string reason =
      " console endpoint not started: cannot listen on [::]:" + std::to_string(TestPort()) +
      ": Address already in use";
  EXPECT_TRUE(logged.size() > reason.size() &&
              logged.compare(logged.size() - reason.size(), reason.size(), reason) == 0)
      << logged;
  // The retry after one interval still fails, and the failure is not logged a second time.
  clock.Advance(kConsoleRetryMs);
  console.RetryWhenDue();
  EXPECT_EQ(log.Drain(), "") << "logged once";

  holder.Release();
  // Released after the retry at interval R, the next retry is due at 2R. At 2R - 1 ms nothing
  // listens yet; at 2R the console listens.
  clock.Advance(kConsoleRetryMs - 1);
  console.RetryWhenDue();
  EXPECT_EQ(OpenError(), platform::ConsoleRefusal::kNoAgent);
  clock.Advance(1);
  console.RetryWhenDue();
  // Once the console listens, no retry is pending, which shows as UINT32_MAX.
  EXPECT_EQ(console.MsUntilRetry(), UINT32_MAX);
  auto stream = Open();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(console.Probe());
  // The newly attached reader gets only the newline greeting.
  EXPECT_EQ(ReadBytes(*stream, 1), "\n");
}

}  // namespace
