/*
 * Runs a private smbd in a temp directory. The constructor picks a free port, makes smbd's
 * private, lock, state and other directories and a writable share, and writes smb.conf. Start runs
 * smbd in the foreground as a child and pings it with smbcontrol until it answers. Client builds
 * smbclient arguments for that conf and port. SmbConfVariable points QUORVEL_SMB_CONF at a conf
 * for a scope.
 */
#include "support/private_smbd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/free_port.h"

extern char** environ;

std::string ProgramPath(const char* name) {
  // Tried in this order, and the first executable hit wins. PATH is not searched.
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

bool ProgramInstalled(const char* name) { return !ProgramPath(name).empty(); }

SmbConfVariable::SmbConfVariable(const std::string& path) {
  // The earlier value is saved only when set, so the destructor either restores it or unsets the
  // variable.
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
  // Root is checked first, so a run without root reports that before any missing program.
  if (geteuid() != 0) return "a private smbd needs root";
  for (const char* tool : {"smbd", "smbclient", "smbstatus", "smbcontrol", "testparm"}) {
    if (!ProgramInstalled(tool))
      return std::string(tool) + " is not installed (packages samba, smbclient)";
  }
  return std::nullopt;
}

PrivateSmbd::PrivateSmbd(const char* profilingLevel)
    : port_(FreePort()), profilingLevel_(profilingLevel) {
  // The guest account must reach the share below the temp directory.
  chmod(dir_.path().c_str(), 0755);
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "share"}) {
    std::filesystem::create_directory(dir_.path() / sub);
  }
  // 0777 lets the guest account write in the share, which the conf marks read only = no.
  chmod(SharePath().c_str(), 0777);
  WriteConf();
}

void PrivateSmbd::ListenAlso(const std::string& address) {
  interfaces_ += " " + address;
  WriteConf();
}

void PrivateSmbd::WriteConf() const {
  std::string d = dir_.path().string();
  std::string conf = "[global]\n";
  conf += "server role = standalone server\n";
  conf += "interfaces = " + interfaces_ + "\n";
  // smbd listens only on the listed interfaces: lo and any added addresses.
  conf += "bind interfaces only = yes\n";
  conf += "smb ports = " + std::to_string(port_) + "\n";
  conf += "disable netbios = yes\n";
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
    std::string name = sub;
    // For example, "private" maps to "private dir" and "lock" to "lock directory". The share is
    // set apart under [share].
    std::string key = name == "private"   ? "private dir"
                      : name == "ncalrpc" ? "ncalrpc dir"
                                          : name + " directory";
    conf += key + " = " + d + "/" + name + "\n";
  }
  // %m is Samba's client machine name substitution, giving one log file per client.
  conf += "log file = " + d + "/log.%m\n";
  conf += "smbd profiling level = " + profilingLevel_ + "\n";
  // Logins with an unknown user name map to the guest account, so a client run with -N gets in.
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
  // Resetting first stops and reaps any earlier smbd before a new one binds the same port.
  smbd_.emplace(std::vector<std::string>{"smbd", "--foreground", "-s", Conf()});
  if (!smbd_->started()) return false;
  // Up to 300 pings 100 ms apart, about 30 seconds, before giving up. A smbd that never answers is
  // left in smbd_ until Stop or destruction.
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (RunToEnd({"smbcontrol", "-s", Conf(), "smbd", "ping"}) == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool PrivateSmbd::AddUser(const std::string& name, const std::string& password) {
  // With -s, smbpasswd reads the new password and its confirmation from standard input. Closing
  // the input ends it.
  ChildProcess smbpasswd({"smbpasswd", "-c", Conf(), "-a", "-s", name}, Input::kSocket);
  smbpasswd.Send(password + "\n" + password + "\n");
  smbpasswd.CloseInput();
  return smbpasswd.Wait() == 0;
}

std::vector<std::string> PrivateSmbd::Client(const std::string& commands,
                                             const SmbLogin& login) const {
  std::vector<std::string> argv;
  // A named namespace prefixes the whole command with ip netns exec, so smbclient runs inside it.
  if (!login.netns.empty()) argv = {"ip", "netns", "exec", login.netns};
  // -I sets the address actually dialed, while the service name stays //localhost/share. -p gives
  // the private port.
  argv.insert(argv.end(), {"smbclient", "//localhost/share", "-I", login.address, "-p",
                           std::to_string(port_), "-s", Conf()});
  if (login.user.empty())
    argv.push_back("-N");
  else
    argv.insert(argv.end(), {"-U", login.user + "%" + login.password});
  if (!commands.empty()) argv.insert(argv.end(), {"-c", commands});
  return argv;
}
