/*
 * Builds a Script from the script text. ParseScript splits the text into lines and space-separated
 * fields, skips blank and '#' lines, and passes every other line to ParseLine. ParseLine either
 * sets the enable value or appends one connection. Parsing stops at the first bad line with its
 * number and text. ReadScript reads the file first and parses only when that read succeeds.
 */
#include "script.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <charconv>
#include <sstream>

#include "script_file.h"

namespace {

template <typename Number>
bool ParseNumber(const std::string& text, Number* number) {
  const char* end = text.data() + text.size();
  auto [next, problem] = std::from_chars(text.data(), end, *number);
  return problem == std::errc() && next == end && !text.empty();
}

bool ParseLine(const std::vector<std::string>& fields, Script* script) {
  // An enable line needs exactly two fields; a later one overwrites an earlier one. An enable line
  // with another field count fails the check below.
  if (fields[0] == "enable" && fields.size() == 2) return ParseNumber(fields[1], &script->enable);
  // Seven fields, or eight with the optional state.
  if ((fields[0] != "tcp4" && fields[0] != "tcp6") || fields.size() < 7 || fields.size() > 8)
    return false;
  ScriptConnection connection;
  connection.ipv6 = fields[0] == "tcp6";
  int family = connection.ipv6 ? AF_INET6 : AF_INET;
  // inet_pton returns 1 only for a valid address of the family. For IPv4 it writes the first 4
  // bytes of the 16.
  if (inet_pton(family, fields[1].c_str(), connection.local) != 1 ||
      !ParseNumber(fields[2], &connection.localPort) ||
      inet_pton(family, fields[3].c_str(), connection.remote) != 1 ||
      !ParseNumber(fields[4], &connection.remotePort) ||
      !ParseNumber(fields[5], &connection.bytesOut) ||
      !ParseNumber(fields[6], &connection.bytesIn) ||
      (fields.size() == 8 && !ParseNumber(fields[7], &connection.state)))
    return false;
  script->connections.push_back(connection);
  return true;
}

}  // namespace

bool ParseScript(std::string_view text, Script* script, std::string* error) {
  *script = {};
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // Fields are never empty, so fields[0][0] exists. A '#' after leading spaces still marks a
    // comment.
    if (fields.empty() || fields[0][0] == '#') continue;
    if (!ParseLine(fields, script)) {
      *error = "bad line " + std::to_string(lineNumber) + ": " + line.substr(0, 80);
      return false;
    }
  }
  return true;
}

bool ReadScript(const std::wstring& path, Script* script, std::string* error) {
  std::string text;
  return ReadScriptText(path, &text, error) && ParseScript(text, script, error);
}
