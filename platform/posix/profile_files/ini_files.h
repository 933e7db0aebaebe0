#pragma once

#include "profile_files/ini_file_cache.h"

namespace platform::posix {

// The process's parsed-file cache, shared by the profile calls and the settings.
IniFileCache& SharedIniFileCache();

}  // namespace platform::posix
