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

// The records one enumeration call returns, each made into a row; none when
// the call fails. call gets the buffer, the count read and the total.
template <typename Record, typename Call, typename MakeRow>
auto Enumerate(Call call, MakeRow makeRow)
    -> std::optional<std::vector<decltype(makeRow(std::declval<const Record&>()))>> {
  NetBuffer buffer;
  DWORD read = 0, total = 0;
  if (call(buffer.out(), &read, &total) != NERR_Success) return std::nullopt;
  const Record* records = buffer.as<Record>();
  std::vector<decltype(makeRow(std::declval<const Record&>()))> rows;
  for (DWORD i = 0; records && i < read; ++i) rows.push_back(makeRow(records[i]));
  return rows;
}

// Every session with its client's name, user and time connected.
std::optional<std::vector<ClientSession>> ListClientSessions() {
  return Enumerate<SESSION_INFO_502>(
      [](LPBYTE* buffer, DWORD* read, DWORD* total) {
        return NetSessionEnum(nullptr, nullptr, nullptr, 502, buffer, MAX_PREFERRED_LENGTH, read,
                              total, nullptr);
      },
      [](const SESSION_INFO_502& record) {
        return ClientSession{ToUtf8(record.sesi502_cname), ToUtf8(record.sesi502_username),
                             record.sesi502_time};
      });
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
    return Enumerate<FILE_INFO_3>(
        [](LPBYTE* buffer, DWORD* read, DWORD* total) {
          return NetFileEnum(nullptr, nullptr, nullptr, 3, buffer, MAX_PREFERRED_LENGTH, read,
                             total, nullptr);
        },
        [](const FILE_INFO_3& record) {
          return OpenFile{ToU16(record.fi3_pathname), ToU16(record.fi3_username)};
        });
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
    return Enumerate<SESSION_INFO_2>(
        [](LPBYTE* buffer, DWORD* read, DWORD* total) {
          return NetSessionEnum(nullptr, nullptr, nullptr, 2, buffer, 100000, read, total, nullptr);
        },
        [](const SESSION_INFO_2& record) {
          return Session{ToU16(record.sesi2_username), record.sesi2_idle_time};
        });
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
