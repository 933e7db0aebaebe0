#include "support/client_namespace.h"

#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/child_process.h"
#include "support/private_smbd.h"

namespace {

// The inside end's name; the host's end is named after the namespace.
constexpr const char* kInside = "eth0";

std::string Dotted(uint32_t address) {
  in_addr raw{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}

// Empty when ip succeeded; ip's own message goes to the test's errors.
std::string RunIp(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = -1;
  RunAndCapture(argv, &status);
  if (status == 0) return {};
  std::string command;
  for (const std::string& argument : argv) command += (command.empty() ? "" : " ") + argument;
  return command + " failed with status " + std::to_string(status);
}

}  // namespace

std::optional<std::string> ClientNamespaceUnavailable() {
  if (geteuid() != 0) return "client namespaces need root";
  if (!ProgramInstalled("ip")) return "ip is not installed (package iproute2)";
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : errno);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return "cannot try a network namespace";
  if (WEXITSTATUS(status) != 0)
    return std::string("network namespaces are not permitted here: ") +
           std::strerror(WEXITSTATUS(status));
  return std::nullopt;
}

ClientNamespace::ClientNamespace(int slot) {
  // A process id is below 2^22: with the slot it picks one of the 2^23 /31
  // links in 10.0.0.0/8, and one link is two addresses.
  uint32_t pid = static_cast<uint32_t>(getpid());
  uint32_t link = (10u << 24) | ((pid * 2 + static_cast<uint32_t>(slot)) << 1);
  name_ = "qv" + std::to_string(pid) + "n" + std::to_string(slot);
  hostAddress_ = Dotted(link);
  clientAddress_ = Dotted(link + 1);
  // Names with our process id left behind are from a run that was killed.
  Remove();
  const std::vector<std::vector<std::string>> steps = {
      {"netns", "add", name_},
      {"link", "add", name_, "type", "veth", "peer", "name", kInside, "netns", name_},
      {"address", "add", hostAddress_ + "/31", "dev", name_},
      {"link", "set", name_, "up"},
      {"-n", name_, "address", "add", clientAddress_ + "/31", "dev", kInside},
      {"-n", name_, "link", "set", kInside, "up"},
  };
  for (const std::vector<std::string>& step : steps) {
    error_ = RunIp(step);
    if (!error_.empty()) return;
  }
}

ClientNamespace::~ClientNamespace() { Remove(); }

void ClientNamespace::Remove() const {
  // The pair goes at once with its host end; with the namespace only later.
  RunToEnd({"ip", "link", "delete", name_});
  RunToEnd({"ip", "netns", "delete", name_});
}
