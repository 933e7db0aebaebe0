#include "platform/file_server.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <lm.h>
// clang-format on

#include "counter_halves.h"
#include "file_server/smb_connections.h"
#include "peers/connection_ledger.h"
#include "text/utf.h"

namespace platform {
namespace {

// Frees a buffer the network management calls allocated, on every path.
class NetBuffer {
 public:
  NetBuffer() = default;
  ~NetBuffer() {
    if (data_) NetApiBufferFree(data_);
  }
  NetBuffer(const NetBuffer&) = delete;
  NetBuffer& operator=(const NetBuffer&) = delete;
  LPBYTE* out() { return &data_; }
  template <typename Record>
  const Record* as() const {
    return reinterpret_cast<const Record*>(data_);
  }

 private:
  LPBYTE data_ = nullptr;
};

std::u16string ToU16(const wchar_t* text) {
  std::u16string result;
  if (!text) return result;
  for (; *text; ++text) result.push_back(static_cast<char16_t>(*text));
  return result;
}

std::string ToUtf8(const wchar_t* text) {
  std::string result;
  std::u16string_view units = text ? reinterpret_cast<const char16_t*>(text) : u"";
  while (!units.empty()) {
    text::Utf16Character character = text::FirstUtf16Character(units);
    text::AppendUtf8(character.codePoint, result);
    units.remove_prefix(character.length);
  }
  return result;
}

// Every session with its client's name, user and time connected.
std::optional<std::vector<ClientSession>> ListClientSessions() {
  NetBuffer buffer;
  DWORD read = 0, total = 0;
  NET_API_STATUS status = NetSessionEnum(nullptr, nullptr, nullptr, 502, buffer.out(),
                                         MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  if (status != NERR_Success) return std::nullopt;
  const SESSION_INFO_502* records = buffer.as<SESSION_INFO_502>();
  std::vector<ClientSession> sessions;
  for (DWORD i = 0; records && i < read; ++i) {
    sessions.push_back({ToUtf8(records[i].sesi502_cname), ToUtf8(records[i].sesi502_username),
                        records[i].sesi502_time});
  }
  return sessions;
}

ServerCounters Failure(CounterRead result, NET_API_STATUS status) {
  ServerCounters counters;
  counters.result = result;
  counters.systemStatus = status;
  return counters;
}

class LanmanFileServer final : public FileServer {
 public:
  ServerCounters ReadCounters() override {
    NetBuffer buffer;
    wchar_t service[] = L"LanmanServer";
    NET_API_STATUS status = NetStatisticsGet(nullptr, service, 0, 0, buffer.out());
    if (status == NERR_ServerNotStarted) return Failure(CounterRead::kServerStopped, status);
    if (status != NERR_Success) return Failure(CounterRead::kFailed, status);
    const STAT_SERVER_0* record = buffer.as<STAT_SERVER_0>();
    if (!record) return Failure(CounterRead::kFailed, NERR_InternalError);
    // The counters begin again when the service does, and only then.
    return {CounterRead::kOk, JoinHalves(record->sts0_bytessent_low, record->sts0_bytessent_high),
            JoinHalves(record->sts0_bytesrcvd_low, record->sts0_bytesrcvd_high),
            record->sts0_start};
  }

  std::optional<std::vector<OpenFile>> ListOpenFiles() override {
    NetBuffer buffer;
    DWORD read = 0, total = 0;
    NET_API_STATUS status = NetFileEnum(nullptr, nullptr, nullptr, 3, buffer.out(),
                                        MAX_PREFERRED_LENGTH, &read, &total, nullptr);
    if (status != NERR_Success) return std::nullopt;
    const FILE_INFO_3* records = buffer.as<FILE_INFO_3>();
    std::vector<OpenFile> files;
    for (DWORD i = 0; records && i < read; ++i) {
      files.push_back({ToU16(records[i].fi3_pathname), ToU16(records[i].fi3_username)});
    }
    return files;
  }

  std::optional<std::vector<PeerTraffic>> TakePeerTraffic() override {
    std::optional<std::vector<ConnectionBytes>> connections = connections_.Read(ledger_);
    if (!connections) return std::nullopt;
    // After the connections, so that a session of a new one is found.
    std::optional<std::vector<ClientSession>> sessions = ListClientSessions();
    if (!sessions) return std::nullopt;
    return ledger_.Sample(*connections, *sessions);
  }

  std::optional<std::vector<Session>> ListSessions() override {
    NetBuffer buffer;
    DWORD read = 0, total = 0;
    NET_API_STATUS status =
        NetSessionEnum(nullptr, nullptr, nullptr, 2, buffer.out(), 100000, &read, &total, nullptr);
    if (status != NERR_Success) return std::nullopt;
    const SESSION_INFO_2* records = buffer.as<SESSION_INFO_2>();
    std::vector<Session> sessions;
    for (DWORD i = 0; records && i < read; ++i) {
      sessions.push_back({ToU16(records[i].sesi2_username), records[i].sesi2_idle_time});
    }
    return sessions;
  }

 private:
  SmbConnections connections_;
  ConnectionLedger ledger_;
};

}  // namespace

std::unique_ptr<FileServer> CreateSystemFileServer() {
  return std::make_unique<LanmanFileServer>();
}

}  // namespace platform
