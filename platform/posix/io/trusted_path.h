#pragma once

#include <optional>
#include <string>

#include "io/unique_fd.h"

namespace platform::posix {

// What a root service reads, loads or runs must be out of other users' reach:
// the file and every folder above it owned by root or the agent's own user,
// none writable by its group or others (a sticky folder excepted, where only
// an entry's owner may rename or remove it), and no symbolic link at the end.

// Why the folder, or one above it, breaks the rule; nullopt when none does.
std::optional<std::string> FolderUntrusted(const std::string& folder);

// Whether a link may stand at the end: certificate tools commonly place one.
// Followed, the folders of both the link and its target must keep the rule.
enum class LinkAtEnd { kRefused, kFollowed };

// `path` opened read-only, once it keeps the rule; otherwise no descriptor,
// and the reason in `why`.
UniqueFd OpenTrusted(const std::string& path, std::string& why,
                     LinkAtEnd link = LinkAtEnd::kRefused);

}  // namespace platform::posix
