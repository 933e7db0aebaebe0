/*
 * Runs a program by absolute path through posix_spawn with its standard output on a pipe, and
 * gathers that output until end of file, the deadline or a stop. ReadAll polls the pipe beside a
 * CommandStop's eventfd. When it falls short, the child's whole process group is killed before the
 * child is reaped, and no output is returned. SpawnActions and SpawnAttributes tie the posix_spawn
 * structures to scope, so every early return destroys them.
 */
#include "file_server/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "io/unique_fd.h"

namespace platform::posix {
namespace {

// Enough for `smbstatus -j` with many thousands of opens.
constexpr size_t kMaxOutput = 64u << 20;

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Waits for pid to end, retrying waitpid when a signal interrupts it; a program ended by a signal
// gives -1.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads until end of file; false when the limit passed or the stop came first.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline, int stopFd, std::string* out) {
  char chunk[16384];
  for (;;) {
    // The time left is worked out again each round, so all the polls together stay within the
    // deadline. Under 1 ms left truncates to 0 and ends the read as unfinished.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // poll passes over a negative descriptor.
    pollfd watch[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int ready = poll(watch, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout or error ends the read as unfinished. So does any event on the stop
    // descriptor, a hang-up or error included.
    if (ready <= 0 || watch[1].revents != 0) return false;
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    // Zero bytes is end of file, the only complete outcome; a read error is not.
    if (count <= 0) return count == 0;
    // Checked before appending, so out never grows beyond kMaxOutput.
    if (out->size() + count > kMaxOutput) return false;
    out->append(chunk, count);
  }
}

}  // namespace

CommandStop::CommandStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CommandStop::Stop() {
  uint64_t one = 1;
  // A full counter is already readable: nothing to add then.
  static_cast<void>(write(fd_.get(), &one, sizeof one));
}

std::optional<CommandOutput> RunCommand(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit, const CommandStop* stop) {
  // posix_spawn does not search PATH, hence the absolute path.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  posix::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  for (const char* variable : kCommandEnvironment)
    environment.push_back(const_cast<char*>(variable));
  environment.push_back(nullptr);
  // A group of its own, so that what it started ends with it.
  SpawnAttributes attributes;
  // Process group 0 makes the child's pid its group id, which kill(-pid) below relies on.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(attributes.get(), 0);
  pid_t pid;
  if (posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(),
                  environment.data()) != 0) {
    return std::nullopt;
  }
  // The parent's copy of the write end must close, or the pipe never reaches end of file while the
  // parent holds it.
  writeEnd.reset();

  CommandOutput result;
  bool complete = ReadAll(readEnd.get(), deadline, stop ? stop->fd() : -1, &result.out);
  // The group outlives its leader while the leader is not reaped.
  if (!complete) kill(-pid, SIGKILL);
  // Reaped in every case, after a kill too, so no zombie is left.
  result.exitCode = WaitExit(pid);
  if (!complete) return std::nullopt;
  return result;
}

}  // namespace platform::posix
