#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_server/socket_endpoint.h"

namespace platform::posix {

// The byte counters of `smbstatus -P`.
struct ProfileBytes {
  uint64_t sent = 0;      // the sum of the `*_outbytes:` lines
  uint64_t received = 0;  // the sum of the `*_inbytes:` lines
  bool found = false;     // at least one such line
};
ProfileBytes ParseProfileBytes(std::string_view text);

// The first line of testparm's answer for one parameter; empty when there is none.
std::string ParseParameterValue(std::string_view text);

struct SambaSession {
  uint64_t id = 0;
  std::string user;
  std::string pid;       // server_id.pid of the smbd process serving it
  std::string hostname;  // the client, as "ipv4:ADDR:PORT" or "ipv6:ADDR:PORT"
};

struct SambaOpen {
  std::string path;
  std::string pid;
  std::optional<uint32_t> uid;
};

// The sessions (sorted by id) and the opens of `smbstatus -j`; nothing when it
// is not JSON. Members that are missing or of another type are left empty.
struct SambaStatus {
  std::vector<SambaSession> sessions;
  std::vector<SambaOpen> opens;
};
std::optional<SambaStatus> ParseStatusJson(std::string_view text);

// The peer of a session's hostname; nothing for other address families.
std::optional<SocketEndpoint> ParseHostname(std::string_view hostname);

}  // namespace platform::posix
