/*
 * Finds the module holding this function from the function's own address, without changing its
 * reference count, and keeps its path up to the last backslash.
 */
#include "own_directory.h"

#include <windows.h>

std::wstring OwnDirectory() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnDirectory), &self);
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(self, path.data(), MAX_PATH);
  path.resize(length);
  // With no backslash, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}
