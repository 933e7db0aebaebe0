#pragma once

// One line per call, appended to a file beside the DLL: shows the test that
// Wine loaded the double and not its own DLL, which calls came, and what they
// answered (for the netapi32 double, whether every buffer handed out came back).

#include <string>
#include <utility>

class CallLog {
 public:
  explicit CallLog(std::wstring path) : path_(std::move(path)) {}
  void Append(const std::string& line) const;
  // "loaded into PROGRAM", for the double's DllMain.
  void AppendLoaded() const;

 private:
  std::wstring path_;
};
