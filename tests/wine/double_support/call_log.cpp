/*
 * Appends each line by opening the file for appending, creating it when absent, writing once and
 * closing it again, so nothing stays open between calls. A file that cannot be opened drops the
 * line without a report.
 */
#include "call_log.h"

#include <windows.h>

void CallLog::Append(const std::string& line) const {
  HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void CallLog::AppendLoaded() const {
  char program[MAX_PATH] = {};
  // A null module gives the path of the running program's executable; the zeroed buffer leaves the
  // text empty if the call writes nothing.
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  Append(std::string("loaded into ") + program);
}
