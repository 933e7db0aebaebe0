#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_server/lists/samba_status.h"
#include "file_server/lists/tcp_idle.h"
#include "platform/file_server.h"

namespace platform::posix {

// Idle seconds of a session whose connection was not found.
inline constexpr uint32_t kIdleUnknown = UINT32_MAX;

// The sessions in the order given, each idle for as long as its connection.
std::vector<Session> BuildSessions(const std::vector<SambaSession>& sessions,
                                   const TcpIdleTimes& idleTimes);

// One entry per open, sorted by path and then user. The user is the one of the
// session served by the same smbd process: an open's uid may be a forced user.
using UidNamer = std::function<std::string(uint32_t uid)>;
std::vector<OpenFile> BuildOpenFiles(const SambaStatus& status, const UidNamer& uidName);

// The account name of a uid from the system's user database, or the number.
std::string SystemUidName(uint32_t uid);

}  // namespace platform::posix
