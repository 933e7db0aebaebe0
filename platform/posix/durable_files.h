#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// Whole writes and reads through a descriptor, retried when interrupted.
bool WriteAll(int fd, std::string_view bytes);
bool ReadAll(int fd, std::string& bytes);

// Makes a name just made or removed in the file's directory survive a crash.
void SyncDirectoryOf(const std::string& path);

}  // namespace platform::posix
