#pragma once

#include <optional>
#include <string>

namespace platform {

// Directory of the running program file, ending in a path separator; empty
// when the platform cannot tell.
std::string ProgramDirectory();

// True when the process can tell its own program file and command line; the
// agent does not start without them.
bool ProgramIdentityKnown();

// Why another user could plant or swap the files the program writes in its
// folder, naming the folder at fault; nullopt when none could. Windows leaves
// that to the rights its installer gives the folder: nullopt there.
std::optional<std::string> ProgramFolderUntrusted();

// True when a file or directory exists at the path; access rights are not tested.
bool PathExists(const char* path);

}  // namespace platform
