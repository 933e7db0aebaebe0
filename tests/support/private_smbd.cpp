#include "support/private_smbd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

std::string ProgramPath(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

bool ProgramInstalled(const char* name) { return !ProgramPath(name).empty(); }

SmbConfVariable::SmbConfVariable(const std::string& path) {
  if (const char* old = std::getenv("QUORVEL_SMB_CONF")) old_ = old;
  setenv("QUORVEL_SMB_CONF", path.c_str(), 1);
}

SmbConfVariable::~SmbConfVariable() {
  if (old_) {
    setenv("QUORVEL_SMB_CONF", old_->c_str(), 1);
  } else {
    unsetenv("QUORVEL_SMB_CONF");
  }
}

std::optional<std::string> PrivateSmbdUnavailable() {
  if (geteuid() != 0) return "a private smbd needs root";
  for (const char* tool : {"smbd", "smbclient", "smbstatus", "smbcontrol", "testparm"}) {
    if (!ProgramInstalled(tool))
      return std::string(tool) + " is not installed (packages samba, smbclient)";
  }
  return std::nullopt;
}

int FreeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

Child::Child(const std::vector<std::string>& argv, Input input) {
  int ends[2] = {-1, -1};
  if (input == Input::kSocket) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    input_ = ends[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (ends[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (ends[0] >= 0) close(ends[0]);
}

bool Child::Send(const std::string& line) {
  return send(input_, line.data(), line.size(), MSG_NOSIGNAL) >= 0;
}

int Child::Wait() {
  CloseInput();
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::Stop() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  Wait();
}

void Child::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

int RunToEnd(const std::vector<std::string>& argv) {
  Child child(argv);
  return child.started() ? child.Wait() : -1;
}

PrivateSmbd::PrivateSmbd(const char* profilingLevel) : port_(FreeLoopbackPort()) {
  // The guest account must reach the share below the temp directory.
  chmod(dir_.path().c_str(), 0755);
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "share"}) {
    std::filesystem::create_directory(dir_.path() / sub);
  }
  chmod(SharePath().c_str(), 0777);
  std::string d = dir_.path().string();
  std::string conf = "[global]\n";
  conf += "server role = standalone server\n";
  conf += "interfaces = lo\n";
  conf += "bind interfaces only = yes\n";
  conf += "smb ports = " + std::to_string(port_) + "\n";
  conf += "disable netbios = yes\n";
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
    std::string name = sub;
    std::string key = name == "private"   ? "private dir"
                      : name == "ncalrpc" ? "ncalrpc dir"
                                          : name + " directory";
    conf += key + " = " + d + "/" + name + "\n";
  }
  conf += "log file = " + d + "/log.%m\n";
  conf += "smbd profiling level = " + std::string(profilingLevel) + "\n";
  conf += "map to guest = Bad User\n";
  conf += "load printers = no\n";
  conf += "[share]\n";
  conf += "path = " + SharePath() + "\n";
  conf += "guest ok = yes\n";
  conf += "read only = no\n";
  WriteFileBytes(Conf(), conf);
}

bool PrivateSmbd::Start() {
  using namespace std::chrono_literals;
  // Without --no-process-group smbd starts a session of its own, so the
  // SIGTERM it sends its process group when stopping stays within it.
  smbd_.reset();
  smbd_.emplace(std::vector<std::string>{"smbd", "--foreground", "-s", Conf()});
  if (!smbd_->started()) return false;
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (RunToEnd({"smbcontrol", "-s", Conf(), "smbd", "ping"}) == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::vector<std::string> PrivateSmbd::Client(const std::string& commands) const {
  std::vector<std::string> argv = {
      "smbclient", "//127.0.0.1/share", "-p", std::to_string(port_), "-N", "-s", Conf()};
  if (!commands.empty()) argv.insert(argv.end(), {"-c", commands});
  return argv;
}
