#pragma once

#include <string>

namespace platform::win32 {

// Drive and directory of a program path as _splitpath parts them, cut to the
// 3- and 256-byte areas that the directory helper reserves.
std::string DirectoryOfProgramPath(const char* path);

}  // namespace platform::win32
