/*
 * Reads the whole script in one ReadFile into a buffer one byte larger than the limit. Filling
 * that extra byte shows the file is too large without asking for its size. FILE_SHARE_DELETE lets
 * a test rename a new file into place.
 */
#include "script_file.h"

#include <windows.h>

namespace {

// 256 KiB, the limit the header states.
constexpr DWORD kLargestScript = 256 * 1024;

}  // namespace

bool ReadScriptText(const std::wstring& path, std::string* text, std::string* error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the script, error " + std::to_string(GetLastError());
    return false;
  }
  text->assign(kLargestScript + 1, '\0');
  DWORD read = 0;
  BOOL done = ReadFile(file, text->data(), kLargestScript + 1, &read, nullptr);
  CloseHandle(file);
  if (!done) {
    *error = "cannot read the script, error " + std::to_string(GetLastError());
    return false;
  }
  // Reading more than the limit can only mean the extra byte was filled.
  if (read > kLargestScript) {
    *error = "the script is larger than " + std::to_string(kLargestScript) + " bytes";
    return false;
  }
  // Drops the unused tail of the buffer, leaving exactly the bytes read.
  text->resize(read);
  return true;
}
