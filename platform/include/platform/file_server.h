#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The file server's statistics record at level 0, as the Windows server gives it.
struct STAT_SERVER_0 {
  uint32_t sts0_start;
  uint32_t sts0_fopens;
  uint32_t sts0_devopens;
  uint32_t sts0_jobsqueued;
  uint32_t sts0_sopens;
  uint32_t sts0_stimedout;
  uint32_t sts0_serrorout;
  uint32_t sts0_pwerrors;
  uint32_t sts0_permerrors;
  uint32_t sts0_syserrors;
  uint32_t sts0_bytessent_low;
  uint32_t sts0_bytessent_high;
  uint32_t sts0_bytesrcvd_low;
  uint32_t sts0_bytesrcvd_high;
  uint32_t sts0_avresponse;
  uint32_t sts0_reqbufneed;
  uint32_t sts0_bigbufneed;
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
  // 0 and the counters, or the status of the failure.
  virtual uint32_t ReadStatistics(STAT_SERVER_0* statistics) = 0;
  // False when the enumeration failed; each list in a stable order.
  virtual bool ListOpenFiles(std::vector<OpenFile>* files) = 0;
  virtual bool ListSessions(std::vector<Session>* sessions) = 0;
};

FileServer& SystemFileServer();

}  // namespace platform
