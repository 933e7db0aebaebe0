#pragma once

#include <string>

namespace platform {

// Directory of the running program file, ending in a path separator; empty
// when the platform cannot tell.
std::string ProgramDirectory();

// True when the process can tell its own program file and command line; the
// agent does not start without them.
bool ProgramIdentityKnown();

// True when a file or directory exists at the path; access rights are not tested.
bool PathExists(const char* path);

}  // namespace platform
