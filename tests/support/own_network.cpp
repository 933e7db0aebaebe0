/*
 * Makes a network namespace with unshare on a fresh thread, then brings up loopback and adds the
 * given addresses through one batch run of ip. The body then runs on that thread. The caller joins
 * and reads success from whether error stayed empty.
 */
#include "support/own_network.h"

#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

bool RunInOwnNetwork(const std::vector<std::string>& addresses, const std::function<void()>& body,
                     std::string& error) {
  // A thread's namespace is its own: the test's other threads stay outside.
  std::thread inside([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      error = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    // Processes forked here start in this thread's namespace.
    FILE* ip = popen("/usr/sbin/ip -batch -", "w");
    if (!ip) {
      error = "cannot run ip";
      return;
    }
    std::fputs("link set lo up\n", ip);
    for (const std::string& address : addresses)
      std::fprintf(ip, "address add %s dev lo%s\n", address.c_str(),
                   address.find(':') != std::string::npos ? " nodad" : "");
    int status = pclose(ip);
    // A failed pclose, an abnormal end or a non-zero exit all count as failure, and the body does
    // not run.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error = "ip could not set up the namespace's addresses";
      return;
    }
    body();
  });
  inside.join();
  return error.empty();
}
