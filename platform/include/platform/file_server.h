#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The byte counters of the file server since it started, wrapping modulo 2^64.
struct ServerCounters {
  uint32_t status = 0;   // 0, or the status of the failure; the counts hold only with 0
  int64_t sent = 0;      // bytes sent to the network
  int64_t received = 0;  // bytes received from it
};

inline constexpr uint32_t kServerNotStarted = 2114;  // NERR_ServerNotStarted
// Linux: Samba runs but counts no bytes (its profiling is off).
inline constexpr uint32_t kServerNotCounting = 50;  // ERROR_NOT_SUPPORTED

struct OpenFile {
  std::u16string path;
  std::u16string user;
};

struct Session {
  std::u16string user;
  uint32_t idleSeconds;
};

// The local file server's counters, open files and sessions.
class FileServer {
 public:
  virtual ~FileServer() = default;
  virtual ServerCounters ReadCounters() = 0;
  // False when the enumeration failed; each list in a stable order.
  virtual bool ListOpenFiles(std::vector<OpenFile>* files) = 0;
  virtual bool ListSessions(std::vector<Session>* sessions) = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<FileServer> CreateSystemFileServer();

}  // namespace platform
