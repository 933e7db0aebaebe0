#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class CounterRead {
  kOk,
  kServerStopped,  // the file-sharing service is not running
  kNotCounting,    // it runs but counts no bytes (Samba with profiling off)
  kFailed,         // it runs but its counters could not be read
};

// The byte counters of the file server since it started, wrapping modulo 2^64.
struct ServerCounters {
  CounterRead result = CounterRead::kOk;  // the counts hold only with kOk
  int64_t sent = 0;                       // bytes sent to the network
  int64_t received = 0;                   // bytes received from it
  // Differs between two reads when the counters began again from zero in
  // between (the server restarted, or its counters were cleared); 0 when the
  // backend cannot tell.
  uint64_t epoch = 0;
  // The system's own code for a failure, for the messages; 0 when it has none.
  uint32_t systemStatus = 0;
};

// Whether the counters began again between two reads with these epochs; an
// epoch of 0 tells nothing.
inline bool CountersBegunAgain(uint64_t epoch, uint64_t before) {
  return epoch != 0 && before != 0 && epoch != before;
}

struct OpenFile {
  std::u16string path;
  std::u16string user;
};

struct Session {
  std::u16string user;
  uint32_t idleSeconds;
};

// Bytes that a user moved to and from one client.
struct PeerTraffic {
  std::string user;    // empty when no session could be told
  std::string client;  // the client's address
  int64_t sent = 0;
  int64_t received = 0;

  bool operator==(const PeerTraffic&) const = default;
};

// The local file server's counters, open files and sessions.
class FileServer {
 public:
  virtual ~FileServer() = default;
  virtual ServerCounters ReadCounters() = 0;
  // Where the counters came from at the last read, and why there if it is not
  // the usual way; empty where there is only one way.
  virtual std::string CounterSource() const { return {}; }
  // Nothing when the enumeration failed; each list in a stable order.
  virtual std::optional<std::vector<OpenFile>> ListOpenFiles() = 0;
  virtual std::optional<std::vector<Session>> ListSessions() = 0;
  // The bytes moved since the last call, per user and client; nothing when
  // they cannot be told. The first call learns where things stand.
  virtual std::optional<std::vector<PeerTraffic>> TakePeerTraffic() = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<FileServer> CreateSystemFileServer();

}  // namespace platform
