#pragma once

// One line per call, appended to a file beside the DLL: shows the test that
// Wine loaded this DLL and not its own, which calls came, and whether every
// buffer handed out came back.

#include <string>
#include <utility>

class CallLog {
 public:
  explicit CallLog(std::wstring path) : path_(std::move(path)) {}
  void Append(const std::string& line) const;

 private:
  std::wstring path_;
};
