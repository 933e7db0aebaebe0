#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_server/lists/socket_endpoint.h"

namespace platform::posix {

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
