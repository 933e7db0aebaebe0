#pragma once

// What the double's file server reports: the script file that the test
// rewrites between samples, read afresh on every call.
//
// UTF-8 text, one item a line, fields separated by tabs (names may hold
// blanks); empty lines and lines starting with '#' are skipped:
//   status  <NetStatisticsGet's result: 0, or the error it fails with>
//   sent    <bytes sent, 0 to 2^64-1>
//   received <bytes received, 0 to 2^64-1>
//   session <idle seconds> <user> <client> [<seconds connected>]
//           (user may be empty; connected as long as idle when left out)
//   file    <user> <path>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ScriptSession {
  uint32_t idleSeconds = 0;
  uint32_t connectedSeconds = 0;
  std::wstring user;
  std::wstring client;
};

struct ScriptOpenFile {
  std::wstring user;
  std::wstring path;
};

struct Script {
  uint32_t status = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  std::vector<ScriptSession> sessions;
  std::vector<ScriptOpenFile> files;
};

// Parses the whole text; on the first bad line, false with a reason.
bool ParseScript(std::string_view text, Script* script, std::string* error);

// Reads and parses the file; false with a reason when it is missing,
// too large or bad.
bool ReadScript(const std::wstring& path, Script* script, std::string* error);
