#pragma once

#include <filesystem>
#include <string>

namespace platform::posix {

// Why a user other than root could swap what lies at `path` through one of the
// folders above it; empty when none can. Each folder, up to /, must be owned
// by root and writable by no one else, where a sticky folder (as /tmp) counts
// as safe for what root owns in it. `path` is absolute and resolved.
std::string FoldersOpenToOthers(const std::filesystem::path& path);

}  // namespace platform::posix
