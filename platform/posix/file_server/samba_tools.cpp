#include "file_server/samba_tools.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "io/trusted_path.h"

namespace platform::posix {
namespace {

// Why root must not run the program at this resolved path; empty when it may.
std::string Untrusted(const std::string& program) {
  std::string why;
  return OpenTrusted(program, why).valid() ? std::string() : why;
}

bool RegularFile(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

SambaToolSearch FindSambaTools(const std::vector<std::string>& directories, bool rootOnly) {
  SambaToolSearch search;
  auto find = [&](const char* name, std::string* path) {
    for (const std::string& directory : directories) {
      if (directory.empty() || directory[0] != '/') {
        search.refusals.push_back(std::string(name) + ": the directory '" + directory +
                                  "' is not an absolute path");
        continue;
      }
      std::string candidate = directory + "/" + name;
      char resolved[PATH_MAX];
      if (access(candidate.c_str(), X_OK) != 0 || !realpath(candidate.c_str(), resolved) ||
          !RegularFile(resolved)) {
        continue;
      }
      // The first one found decides, as a search along PATH would, so that a
      // refused program is not quietly replaced by another.
      std::string why = rootOnly ? Untrusted(resolved) : std::string();
      if (why.empty()) {
        *path = resolved;
      } else {
        search.refusals.push_back(candidate + ": " + why);
      }
      return;
    }
  };
  find("smbstatus", &search.tools.smbstatus);
  find("testparm", &search.tools.testparm);
  return search;
}

SambaTools SystemSambaTools() {
  const char* testDirectory = std::getenv(kSambaBinVariable);
  SambaToolSearch search =
      FindSambaTools(testDirectory && *testDirectory ? std::vector<std::string>{testDirectory}
                                                     : kSambaSystemDirectories,
                     geteuid() == 0);
  for (const std::string& refusal : search.refusals) {
    std::fprintf(stderr, "QuorvelAgent: Samba program not used: %s\n", refusal.c_str());
  }
  return search.tools;
}

}  // namespace platform::posix
