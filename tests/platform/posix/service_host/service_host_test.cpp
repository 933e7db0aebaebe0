// The systemd host, run in a child process as systemd runs the agent.
#include "platform/service_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "service_host/service_notify.h"
#include "support/temp_directory.h"

namespace {

using platform::ServiceCommand;
using platform::ServiceState;
using platform::StatusReporter;

// Serves as milliseconds in every poll and as the count of 1 ms sleeps in
// StoppedBeforeRegisteringService, so each wait gives up after about ten seconds.
constexpr int kBoundMs = 10000;  // a hung child fails the test instead of hanging it
// Expected datagram payloads for the four states. MessagePerState checks that NotifyMessageFor
// yields exactly these texts, and the child tests compare received datagrams against them.
constexpr const char* kStarting = "STATUS=Starting";
constexpr const char* kRunning = "READY=1\nSTATUS=Running";
constexpr const char* kStopping = "STOPPING=1\nSTATUS=Stopping";
constexpr const char* kStopped = "STATUS=Stopped";

// State of the child's service; set before fork, used only in the child.
std::string reportAddress;
// Starts true and is only ever cleared by ReportState. The child exits with 1 instead of 0 when it
// is false, which is how WithoutNotifySocket sees a failed report.
std::atomic<bool> allStatusesSent{true};
// Guards `stopping`. Handler sets the flag under the lock before notifying, and RunUntilStopped
// waits with a predicate, so a stop that arrives before the wait begins is not lost.
std::mutex stopMutex;
std::condition_variable stopRequested;
bool stopping = false;
// The forked child's host, for the service routines it runs.
platform::ServiceHost* childHost = nullptr;
// Set once the host has returned and the service may go: a control after that ends the child
// with exit code 3.
std::atomic<bool> hostReturned{false};

// Sends a datagram straight to reportAddress, past the host, so CONTROL= and WRITE= lines arrive
// on the same socket as the host's status lines. The result is ignored; with an empty address the
// send just fails.
void Report(const std::string& message) {
  platform::posix::SendNotification(reportAddress, message);
}

// Sends the state with the other two fields set to false and empty. A failed report clears
// allStatusesSent instead of stopping, so the service still runs to its end and the failure shows
// only in the child's exit code.
void ReportState(StatusReporter& reporter, ServiceState state) {
  if (!reporter.Report({state, false, {}})) allStatusesSent = false;
}

// kOther breaks out of the switch to the trailing return, as does any unlisted value. The parent
// builds its expected CONTROL= text with this same function.
const char* NameOf(ServiceCommand command) {
  switch (command) {
    case ServiceCommand::kStop:
      return "stop";
    case ServiceCommand::kShutdown:
      return "shutdown";
    case ServiceCommand::kInterrogate:
      return "interrogate";
    case ServiceCommand::kOther:
      break;
  }
  return "other";
}

// Every command is reported, but only stop and shutdown wake the service, so interrogate leaves it
// running. Once hostReturned is set, any control ends the child with exit code 3 before reporting,
// which the parent sees as "3" instead of "0".
void Handler(ServiceCommand command) {
  if (hostReturned) _exit(3);
  Report(std::string("CONTROL=") + NameOf(command));
  if (command != ServiceCommand::kStop && command != ServiceCommand::kShutdown) return;
  {
    std::lock_guard lock(stopMutex);
    stopping = true;
  }
  stopRequested.notify_all();
}

// Yields exactly the datagrams kStarting, kRunning, kStopping, kStopped in that order, with any
// CONTROL= lines between running and stopping. The reporter is destroyed when this returns.
void RunUntilStopped(std::unique_ptr<StatusReporter> reporter) {
  ReportState(*reporter, ServiceState::kStartPending);
  ReportState(*reporter, ServiceState::kRunning);
  {
    std::unique_lock lock(stopMutex);
    // With the predicate, a stop already recorded makes the wait return at once.
    stopRequested.wait(lock, [] { return stopping; });
  }
  ReportState(*reporter, ServiceState::kStopPending);
  ReportState(*reporter, ServiceState::kStopped);
}

// The reporter returned by registration is moved into RunUntilStopped, which owns it for the
// service's whole run.
void StoppableService() { RunUntilStopped(childHost->RegisterControlHandler("QuorvelAgent")); }

// SIGTERM goes to the process before any control handler exists. The test expects the host to hold
// it and deliver exactly one stop once registration happens.
void StoppedBeforeRegisteringService() {
  kill(getpid(), SIGTERM);
  // Until the dispatcher has taken the signal, so it comes before any handler.
  for (int waited = 0; waited < kBoundMs; ++waited) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGTERM)) break;
    usleep(1000);
  }
  RunUntilStopped(childHost->RegisterControlHandler("QuorvelAgent"));
}

// Runs through all four states without waiting for a control. RunDispatcher must return once this
// routine does.
void SelfEndingService() {
  std::unique_ptr<StatusReporter> reporter = childHost->RegisterControlHandler("QuorvelAgent");
  ReportState(*reporter, ServiceState::kStartPending);
  ReportState(*reporter, ServiceState::kRunning);
  ReportState(*reporter, ServiceState::kStopPending);
  ReportState(*reporter, ServiceState::kStopped);
}

void ClosedPipeWriterService() {
  int ends[2];
  if (pipe(ends) != 0) return;
  close(ends[0]);
  errno = 0;
  bool failed = write(ends[1], "x", 1) < 0 && errno == EPIPE;
  close(ends[1]);
  Report(failed ? "WRITE=EPIPE" : "WRITE=other");
}

// A service of the routine above whose controls go to Handler.
class FunctionService final : public platform::ServiceDelegate {
 public:
  // Run calls the stored routine, and Control hands every command to the shared Handler, so the
  // routines only register and report.
  explicit FunctionService(void (*routine)()) : routine_(routine) {}
  void Run() override { routine_(); }
  void Control(ServiceCommand command) override { Handler(command); }

 private:
  void (*routine_)();
};

// A datagram socket in a temp dir, as systemd offers one.
class NotifySocket {
 public:
  // Value-initialising the address leaves the last byte of sun_path zero, since at most size minus
  // one bytes are copied, so the path stays terminated. A failed socket or bind is only recorded
  // in bound_, which each test asserts first.
  NotifySocket() : path_(directory_.Path("notify")) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { close(fd_); }

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next datagram; "<none>" when none came within the bound.
  std::string Next() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, kBoundMs) != 1) return "<none>";
    char buffer[512];
    ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    return size < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(size));
  }

  // Datagrams up to and including `last`, or up to the first missing one.
  std::vector<std::string> Until(const std::string& last) {
    std::vector<std::string> received;
    do received.push_back(Next());
    while (received.back() != last && received.back() != "<none>");
    return received;
  }

  // A non-blocking recv that fails for any reason counts as empty. A queued datagram is consumed
  // by the check.
  bool Empty() {
    char buffer[512];
    return recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) < 0;
  }

 private:
  // Must stay declared before path_, because the constructor's initializer reads directory_ and
  // members initialise in declaration order.
  TempDirectory directory_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The host in a child process; a child still there at the end is killed and reaped.
class ServiceChild {
 public:
  // `notifyAddress` empty: the child runs without NOTIFY_SOCKET.
  ServiceChild(void (*routine)(), const std::string& notifyAddress, useconds_t lingerUs = 0) {
    // The parent keeps the read end and the child the write end. The read end signals end of file
    // once the child's copy closes at exit, which lets the parent watch for exit without waitpid.
    // If pipe2 fails, pid_ stays -1 and started() is false.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The write end closes when the child ends, whichever way.
      close(ends[0]);
      // The environment is settled before the host is created and the dispatcher runs.
      if (notifyAddress.empty())
        unsetenv("NOTIFY_SOCKET");
      else
        setenv("NOTIFY_SOCKET", notifyAddress.c_str(), 1);
      FunctionService service(routine);
      std::unique_ptr<platform::ServiceHost> host = platform::CreateSystemServiceHost();
      // Published before RunDispatcher so the service routines can register their handler through
      // this host.
      childHost = host.get();
      bool ran = host->RunDispatcher("QuorvelAgent", service);
      // From here on, Handler ends the child with code 3.
      hostReturned = true;
      // Controls still coming now must find the service gone.
      usleep(lingerUs);
      // _exit skips static destructors and atexit handlers, so the child's copy of the test
      // framework does not tear down or report. Exit code 0 needs both a successful dispatcher and
      // every status report sent.
      _exit(ran && allStatusesSent ? 0 : 1);
    }
    // Without closing its own copy of the write end, the parent's read end would never reach end
    // of file.
    close(ends[1]);
    exitWatch_ = ends[0];
  }

  // WaitForExit sets pid_ to -1 after reaping, so only a child not yet reaped is killed here.
  ~ServiceChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (exitWatch_ >= 0) close(exitWatch_);
  }

  bool started() const { return pid_ > 0; }
  // Uses a zero timeout. poll reports POLLHUP even when only POLLIN was asked for, so this turns
  // true once the child's write end is gone.
  bool Ended() {
    pollfd ended{exitWatch_, POLLIN, 0};
    return poll(&ended, 1, 0) == 1;
  }
  void Signal(int signalNumber) { kill(pid_, signalNumber); }

  // The exit code; "signal N" when a signal ended it; "running" when still there after the bound.
  std::string WaitForExit() {
    pollfd ended{exitWatch_, POLLIN, 0};
    // Once the pipe shows exit, waitpid returns at once. A normal exit gives its code as text,
    // such as "3" when Handler ran after the host returned.
    if (poll(&ended, 1, kBoundMs) != 1) return "running";
    int status = 0;
    waitpid(pid_, &status, 0);
    // Cleared so the destructor never signals a reaped, possibly reused, pid.
    pid_ = -1;
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return std::to_string(WEXITSTATUS(status));
  }

 private:
  pid_t pid_ = -1;
  int exitWatch_ = -1;
};

// Pairs the signal sent to the child with the command the host should turn it into.
struct SignalCase {
  int signalNumber;
  ServiceCommand command;
};

// Names a case in test output, such as "TERM -> stop". sigabbrev_np gives the signal name without
// its "SIG" prefix.
void PrintTo(const SignalCase& entry, std::ostream* out) {
  *out << sigabbrev_np(entry.signalNumber) << " -> " << NameOf(entry.command);
}

class ServiceHostSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ServiceHostSignal, BecomesItsControlAndTheServiceStops) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  reportAddress = notify.path();
  ServiceChild child(StoppableService, notify.path());
  ASSERT_TRUE(child.started());

  EXPECT_EQ(notify.Next(), kStarting);
  // ASSERT, so no signal is sent before the service reports running.
  ASSERT_EQ(notify.Next(), kRunning);
  child.Signal(GetParam().signalNumber);
  EXPECT_EQ(notify.Next(), std::string("CONTROL=") + NameOf(GetParam().command));
  // Interrogate does not stop the service, so a SIGTERM follows to end it.
  if (GetParam().command == ServiceCommand::kInterrogate) {
    child.Signal(SIGTERM);
    EXPECT_EQ(notify.Next(), "CONTROL=stop");
  }
  EXPECT_EQ(notify.Next(), kStopping);
  EXPECT_EQ(notify.Next(), kStopped);
  EXPECT_EQ(child.WaitForExit(), "0");
}

// Tests are named by signal abbreviation: TERM, INT, PWR and HUP.
INSTANTIATE_TEST_SUITE_P(ServiceHost, ServiceHostSignal,
                         testing::Values(SignalCase{SIGTERM, ServiceCommand::kStop},
                                         SignalCase{SIGINT, ServiceCommand::kStop},
                                         SignalCase{SIGPWR, ServiceCommand::kShutdown},
                                         SignalCase{SIGHUP, ServiceCommand::kInterrogate}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(sigabbrev_np(info.param.signalNumber));
                         });

TEST(ServiceHost, StopBeforeTheHandlerIsRegisteredIsDeliveredOnceItIs) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  reportAddress = notify.path();
  ServiceChild child(StoppedBeforeRegisteringService, notify.path());
  ASSERT_TRUE(child.started());

  // The stop and the first reports race: only their presence counts.
  std::vector<std::string> received = notify.Until(kStopped);
  // Exactly one stop means the early SIGTERM was neither lost nor delivered twice.
  EXPECT_EQ(std::count(received.begin(), received.end(), "CONTROL=stop"), 1);
  EXPECT_EQ(received.back(), kStopped);
  EXPECT_EQ(child.WaitForExit(), "0");
}

TEST(ServiceHost, ControlsWhileTheServiceEndsNeverReachItOnceTheHostReturned) {
  // The empty address makes Handler's sends fail, while the host still reports to the socket
  // through NOTIFY_SOCKET.
  reportAddress = "";  // the handler's reports would only fill the socket
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    // The 20000 µs linger keeps the child alive after hostReturned is set, so the signals below
    // can still arrive then. Twenty runs widen the chance of hitting that window.
    ServiceChild child(StoppableService, notify.path(), 20000);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(notify.Next(), kStarting);
    ASSERT_EQ(notify.Next(), kRunning);
    for (int sent = 0; sent < 100; ++sent) child.Signal(SIGHUP);
    child.Signal(SIGTERM);
    while (!child.Ended()) child.Signal(SIGHUP);
    EXPECT_EQ(child.WaitForExit(), "0");
  }
}

TEST(ServiceHost, ServiceEndingByItselfEndsTheDispatcher) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  reportAddress = notify.path();
  ServiceChild child(SelfEndingService, notify.path());
  ASSERT_TRUE(child.started());

  // The exact order, with nothing before, between or after the four states.
  EXPECT_EQ(notify.Until(kStopped),
            (std::vector<std::string>{kStarting, kRunning, kStopping, kStopped}));
  EXPECT_EQ(child.WaitForExit(), "0");
}

TEST(ServiceHost, WritingToAClosedPipeDoesNotEndTheProcess) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  reportAddress = notify.path();
  ServiceChild child(ClosedPipeWriterService, notify.path());
  ASSERT_TRUE(child.started());

  // Reaching this line at all means the process outlived the write. WaitForExit then confirms a
  // clean exit rather than a signal.
  EXPECT_EQ(notify.Next(), "WRITE=EPIPE");
  EXPECT_EQ(child.WaitForExit(), "0");
}

TEST(ServiceHost, WithoutNotifySocketNothingIsSentAndNothingFails) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  reportAddress = notify.path();
  // Without NOTIFY_SOCKET the host has nowhere to send. SelfEndingService never calls Report, so
  // the socket must stay empty.
  ServiceChild child(SelfEndingService, "");
  ASSERT_TRUE(child.started());

  EXPECT_EQ(child.WaitForExit(), "0");  // 1 when a status report failed
  EXPECT_TRUE(notify.Empty());
}

TEST(ServiceHostNotify, MessagePerState) {
  EXPECT_STREQ(platform::posix::NotifyMessageFor(platform::ServiceState::kStartPending), kStarting);
  EXPECT_STREQ(platform::posix::NotifyMessageFor(platform::ServiceState::kRunning), kRunning);
  EXPECT_STREQ(platform::posix::NotifyMessageFor(platform::ServiceState::kStopPending), kStopping);
  EXPECT_STREQ(platform::posix::NotifyMessageFor(platform::ServiceState::kStopped), kStopped);
}

TEST(ServiceHostNotify, SendsToAPathSocket) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  EXPECT_TRUE(platform::posix::SendNotification(notify.path(), "READY=1"));
  EXPECT_EQ(notify.Next(), "READY=1");
}

TEST(ServiceHostNotify, AnAtSignMeansTheAbstractNamespace) {
  std::string name =
      "quorvel-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero from value-initialisation, which selects the abstract namespace. The
  // name follows it with no terminator.
  memcpy(address.sun_path + 1, name.data(), name.size());
  // The length covers only the leading zero byte and the name, since abstract names are delimited
  // by length, not by a NUL.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), length);

  // The pid and a random number keep parallel runs from sharing a name. The "@" prefix is what the
  // sender turns into the leading zero byte.
  bool sent = bound == 0 && platform::posix::SendNotification("@" + name, "STATUS=Stopped");
  char buffer[64];
  ssize_t size = sent ? recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
  // Closed before any ASSERT, so a failed assertion cannot leave the descriptor open.
  close(fd);
  ASSERT_EQ(bound, 0);
  EXPECT_TRUE(sent);
  // The max keeps a -1 size from becoming a huge size_t.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(size, 0))), "STATUS=Stopped");
}

TEST(ServiceHostNotify, UnusableAddressesFail) {
  TempDirectory directory;
  // Empty, a bare "@", a path longer than sun_path holds, and a path with no socket behind it.
  const std::string addresses[] = {"", "@", std::string(200, 'a'),
                                   directory.Path("no-socket-here")};
  for (const std::string& address : addresses)
    EXPECT_FALSE(platform::posix::SendNotification(address, "READY=1")) << address;
}

}  // namespace
