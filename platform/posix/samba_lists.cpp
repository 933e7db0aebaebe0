/*
 * Turns parsed Samba status into the platform's session and open-file lists in UTF-16: sessions
 * get an idle time looked up by their TCP peer, and open files get a user through their pid's
 * session or else their uid.
 */
#include "samba_lists.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/code_page.h"

namespace platform {
namespace {

std::u16string ToUtf16(const std::string& text) {
  int count = MultiByteToWide(text.c_str(), nullptr, 0);
  // The count includes the terminator, dropped by the resize below, so 1 or less gives an empty
  // string.
  if (count <= 1) return {};
  std::u16string wide(count, u'\0');
  count = MultiByteToWide(text.c_str(), wide.data(), count);
  wide.resize(count > 0 ? count - 1 : 0);
  return wide;
}

}  // namespace

std::vector<Session> BuildSessions(const std::vector<SambaSession>& sessions,
                                   const TcpIdleTimes& idleTimes) {
  std::vector<Session> result;
  result.reserve(sessions.size());
  for (const SambaSession& session : sessions) {
    uint32_t idle = kIdleUnknown;
    if (std::optional<SocketEndpoint> peer = ParseHostname(session.hostname)) {
      auto found = idleTimes.find(*peer);
      // Divided by 1000: 2500 becomes 2; an unparsed host or unknown peer keeps kIdleUnknown.
      if (found != idleTimes.end()) idle = found->second / 1000;
    }
    result.push_back({ToUtf16(session.user), idle});
  }
  return result;
}

std::vector<OpenFile> BuildOpenFiles(const SambaStatus& status, const UidNamer& uidName) {
  std::map<std::string, const std::string*> userByPid;
  for (const SambaSession& session : status.sessions) {
    // On a repeated pid, emplace keeps the first session's user.
    userByPid.emplace(session.pid, &session.user);
  }
  std::vector<OpenFile> result;
  result.reserve(status.opens.size());
  for (const SambaOpen& open : status.opens) {
    std::string user;
    auto found = userByPid.find(open.pid);
    if (found != userByPid.end()) {
      user = *found->second;
    } else if (open.uid) {
      user = uidName(*open.uid);
    }
    result.push_back({ToUtf16(open.path), ToUtf16(user)});
  }
  // Ordered by path, then user, whatever order the status listed them in.
  std::sort(result.begin(), result.end(), [](const OpenFile& a, const OpenFile& b) {
    return a.path != b.path ? a.path < b.path : a.user < b.user;
  });
  return result;
}

std::string SystemUidName(uint32_t uid) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? suggested : 4096, '\0');
  passwd entry{};
  passwd* result = nullptr;
  // ERANGE doubles the buffer, up to 1 MiB; any other failure or a missing entry yields the uid in
  // decimal.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return result ? std::string(result->pw_name) : std::to_string(uid);
}

}  // namespace platform
