/*
 * Answers questions about the running program on Windows: its directory from the module path,
 * whether its identity is known, and whether a path exists.
 */
#include "platform/program_files.h"

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "program_path.h"

namespace platform {

namespace win32 {

std::string DirectoryOfProgramPath(const char* path) {
  char drive[3] = {};
  char directory[256] = {};
  _splitpath(path, drive, directory, nullptr, nullptr);
  return std::string(drive) + directory;
}

}  // namespace win32

std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  // A null module names the running executable.
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return win32::DirectoryOfProgramPath(path);
}

bool ProgramIdentityKnown() {
  return GetModuleHandleA(nullptr) != nullptr && GetCommandLineA() != nullptr;
}

// Always empty on Windows.
std::optional<std::string> ProgramFolderUntrusted() { return std::nullopt; }

bool PathExists(const char* path) { return _access(path, 0) == 0; }

}  // namespace platform
