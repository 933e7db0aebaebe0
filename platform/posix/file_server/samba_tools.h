#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// For tests: the one directory that Samba's programs are taken from, in place
// of the system directories.
inline constexpr char kSambaBinVariable[] = "QUORVEL_SAMBA_BIN";

// Where Samba's programs are looked for, in this order; never the inherited PATH.
inline const std::vector<std::string> kSambaSystemDirectories = {
    "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"};

// The absolute paths of Samba's programs; empty for one that is missing or refused.
struct SambaTools {
  std::string smbstatus;
  std::string testparm;
};

struct SambaToolSearch {
  SambaTools tools;
  std::vector<std::string> refusals;  // why a program found was not taken, one a line
};

// Takes the first of each program found in the directories. With rootOnly, a
// program is refused unless it and every directory above it are owned by root
// and writable by no one else (a sticky directory, as /tmp, counts as safe for
// what root owns in it).
SambaToolSearch FindSambaTools(const std::vector<std::string>& directories, bool rootOnly);

// Once at start: the system directories, or the test variable's; a root
// process takes only programs that other users cannot change. Refusals go to
// standard error.
SambaTools SystemSambaTools();

}  // namespace platform::posix
