/*
 * Turns parsed smbstatus records into the report's session and open-file lists. Names become
 * UTF-16 without losing any byte. Each session takes the idle time of the TCP connection its
 * hostname names. Each open takes the user of the session served by the same smbd process, or else
 * the name of its uid, which SystemUidName can supply from the user database.
 */
#include "file_server/lists/samba_lists.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include "io/text.h"
#include "text/utf.h"

namespace platform::posix {
namespace {

// A byte that is no part of a UTF-8 character becomes U+DC00 plus the byte,
// a lone surrogate that the report shows as that byte; nothing is lost or
// passed on raw.
std::u16string NameToUtf16(std::string_view name) {
  std::u16string wide;
  wide.reserve(name.size());
  while (!name.empty()) {
    text::Utf8Character character = text::FirstUtf8Character(name);
    if (!character.wellFormed) {
      // The cast to unsigned char keeps bytes above 0x7F from turning negative, so a lone 0xFF
      // byte becomes U+DCFF.
      wide += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[0]));
      name.remove_prefix(1);
      continue;
    }
    text::AppendUtf16(character.codePoint, wide);
    name.remove_prefix(character.length);
  }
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
      // Idle times are held in milliseconds and integer division gives whole seconds, so 2999 ms
      // reads as 2.
      if (found != idleTimes.end()) idle = found->second / 1000;
    }
    result.push_back({NameToUtf16(session.user), idle});
  }
  return result;
}

std::vector<OpenFile> BuildOpenFiles(const SambaStatus& status, const UidNamer& uidName) {
  // Keyed by the pid text. emplace keeps the first session in status.sessions for each pid, so a
  // process with several sessions gives its opens that session's user.
  std::map<std::string, const std::string*> userByPid;
  for (const SambaSession& session : status.sessions) {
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
    result.push_back({NameToUtf16(open.path), NameToUtf16(user)});
  }
  std::sort(result.begin(), result.end(), [](const OpenFile& a, const OpenFile& b) {
    return a.path != b.path ? a.path < b.path : a.user < b.user;
  });
  return result;
}

std::string SystemUidName(uint32_t uid) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it suggests no size, and then the buffer starts at 4096 bytes.
  std::string buffer(suggested > 0 ? suggested : 4096, '\0');
  passwd entry{};
  passwd* result = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles until it reaches 1 MiB; past that
  // the loop stops and result may stay null.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // A null result covers both an unknown uid and any other error, and either one is answered with
  // the decimal uid.
  return result ? std::string(result->pw_name) : std::to_string(uid);
}

}  // namespace platform::posix
