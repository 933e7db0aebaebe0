/*
 * Finds the program's folder from the link /proc/self/exe, and from it answers whether the
 * program's identity is known and whether its folder can be trusted.
 */
#include "platform/program_files.h"

#include <unistd.h>

#include <vector>

#include "io/trusted_path.h"

namespace platform {

std::string ProgramDirectory() {
  std::vector<char> path(256);
  for (;;) {
    // readlink adds no NUL and cuts the path silently, so a length equal to the buffer may be cut;
    // the buffer doubles until the path fits with room to spare.
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < path.size()) {
      std::string text(path.data(), static_cast<size_t>(length));
      size_t slash = text.rfind('/');
      return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    }
    path.resize(path.size() * 2);
  }
}

bool ProgramIdentityKnown() {
  return !ProgramDirectory().empty() && access("/proc/self/cmdline", R_OK) == 0;
}

std::optional<std::string> ProgramFolderUntrusted() {
  std::string folder = ProgramDirectory();
  if (folder.empty()) return std::string("the program's folder cannot be told");
  return posix::FolderUntrusted(folder);
}

bool PathExists(const char* path) { return access(path, F_OK) == 0; }

}  // namespace platform
