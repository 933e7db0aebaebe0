#pragma once

// What the iphlpapi double serves, from the script file beside it, read anew
// on every call so that a test can change it between samples. One entry a
// line, fields separated by spaces; empty lines and lines starting with '#'
// are skipped:
//   tcp4 LOCAL_IP LOCAL_PORT REMOTE_IP REMOTE_PORT BYTES_OUT BYTES_IN [STATE]
//   tcp6 LOCAL_IP LOCAL_PORT REMOTE_IP REMOTE_PORT BYTES_OUT BYTES_IN [STATE]
//   enable ERROR   (what switching a connection's statistics on returns)
// STATE is the table's number for it, established (5) when left out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ScriptConnection {
  bool ipv6 = false;
  uint8_t local[16] = {};  // an IPv4 address in its first 4 bytes
  uint16_t localPort = 0;
  uint8_t remote[16] = {};
  uint16_t remotePort = 0;
  uint64_t bytesOut = 0;
  uint64_t bytesIn = 0;
  uint32_t state = 5;
};

struct Script {
  std::vector<ScriptConnection> connections;
  uint32_t enable = 0;
};

// Parses the whole text; on the first bad line, false with a reason.
bool ParseScript(std::string_view text, Script* script, std::string* error);

// Reads and parses the file; false with a reason when it is missing or bad.
bool ReadScript(const std::wstring& path, Script* script, std::string* error);
