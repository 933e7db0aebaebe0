// A stand-in for netapi32.dll that serves the agent's four network
// management calls from the script file beside it (see script.h), so that
// the Windows build's traffic path can run under Wine, which has no file
// server. Every call is noted in the call log beside it (see call_log.h).

// clang-format off
#include <windows.h>
#include <lm.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "call_log.h"
#include "net_buffer.h"
#include "own_directory.h"
#include "script.h"

namespace {

constexpr wchar_t kScriptName[] = L"netapi32_double.txt";
constexpr wchar_t kCallLogName[] = L"netapi32_double.log";

CallLog TheCallLog() { return CallLog(OwnDirectory() + kCallLogName); }

// A null or empty server name means the local machine; any other name is refused.
bool IsLocalServer(const wchar_t* server) { return !server || !*server; }

std::string Number(uint64_t value) { return std::to_string(value); }

// Lays out strings after the records in the same buffer, as the real calls do.
class StringPool {
 public:
  explicit StringPool(wchar_t* next) : next_(next) {}
  // The caller must have sized the buffer. Each Put copies the text with its terminator and moves
  // past it, so Put(L"ab") uses 3 wchar_t.
  wchar_t* Put(const std::wstring& text) {
    wchar_t* start = next_;
    std::memcpy(start, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    next_ += text.size() + 1;
    return start;
  }

 private:
  wchar_t* next_;
};

// Must match what Fill puts: user, client and one empty client type, each with a terminator. The
// 502 transport reuses the client type, so it costs nothing more.
size_t Chars(const ScriptSession& session) {
  return session.user.size() + 1 + session.client.size() + 1 + 1;  // + an empty client type
}

// Two strings per open file, user and path, each with a terminator.
size_t Chars(const ScriptOpenFile& file) { return file.user.size() + 1 + file.path.size() + 1; }

// The strings are put in a different order than Chars adds them up, but the total is the same.
void Fill(SESSION_INFO_2& record, const ScriptSession& session, StringPool& pool) {
  record.sesi2_cname = pool.Put(session.client);
  record.sesi2_username = pool.Put(session.user);
  record.sesi2_time = session.connectedSeconds;
  record.sesi2_idle_time = session.idleSeconds;
  record.sesi2_cltype_name = pool.Put(L"");
}

// The empty client type serves as the empty transport too.
void Fill(SESSION_INFO_502& record, const ScriptSession& session, StringPool& pool) {
  record.sesi502_cname = pool.Put(session.client);
  record.sesi502_username = pool.Put(session.user);
  record.sesi502_time = session.connectedSeconds;
  record.sesi502_idle_time = session.idleSeconds;
  record.sesi502_cltype_name = pool.Put(L"");
  record.sesi502_transport = record.sesi502_cltype_name;
}

void Fill(FILE_INFO_3& record, const ScriptOpenFile& file, StringPool& pool) {
  record.fi3_permissions = PERM_FILE_READ;
  record.fi3_pathname = pool.Put(file.path);
  record.fi3_username = pool.Put(file.user);
}

// Hands out the entries from the resume position on, as many as fit in
// prefmaxlen bytes; ERROR_MORE_DATA when some are left, with the resume
// position moved on to them.
template <typename Record, typename Entry, typename Handle>
NET_API_STATUS Enumerate(const std::vector<Entry>& entries, LPBYTE* out, DWORD prefmaxlen,
                         LPDWORD read, LPDWORD total, Handle* resume, std::string* note) {
  // A resume position past the end is clamped; a null resume starts from 0 on every call.
  size_t start = resume ? std::min<size_t>(*resume, entries.size()) : 0;
  size_t end = start;
  size_t bytes = 0;
  for (; end < entries.size(); ++end) {
    // An entry costs its record plus its strings; MAX_PREFERRED_LENGTH removes the limit. For
    // example, if prefmaxlen fits 2 of 5 entries, the call reads 2 of a total of 5, sets resume to
    // 2 and returns ERROR_MORE_DATA. The next call then reads from 2, with a total of 3.
    size_t size = sizeof(Record) + Chars(entries[end]) * sizeof(wchar_t);
    if (prefmaxlen != MAX_PREFERRED_LENGTH && bytes + size > prefmaxlen) break;
    bytes += size;
  }
  bool more = end < entries.size();
  *read = static_cast<DWORD>(end - start);
  *total = static_cast<DWORD>(entries.size() - start);
  // Resume returns to 0 once every entry has been handed out.
  if (resume) *resume = more ? static_cast<Handle>(end) : 0;
  *note = " from " + Number(start) + " read " + Number(*read) + " of " + Number(*total);
  if (end > start) {
    // All records come first, followed by their strings, in one zeroed allocation of exactly the
    // counted bytes; fields Fill leaves unset read as zero.
    auto* records = static_cast<Record*>(AllocateNetBuffer(bytes));
    if (!records) return ERROR_NOT_ENOUGH_MEMORY;
    // The strings start right after the last record handed out.
    StringPool pool(reinterpret_cast<wchar_t*>(records + (end - start)));
    for (size_t i = start; i < end; ++i) Fill(records[i - start], entries[i], pool);
    *out = reinterpret_cast<LPBYTE>(records);
    *note += " +buffer";
  }
  return more ? ERROR_MORE_DATA : NERR_Success;
}

// Reads the script; a bad one fails every call, noted in the call log.
bool LoadScript(const char* call, Script* script, NET_API_STATUS* status) {
  std::string error;
  if (ReadScript(OwnDirectory() + kScriptName, script, &error)) return true;
  TheCallLog().Append(std::string(call) + " script error: " + error);
  *status = ERROR_INVALID_DATA;
  return false;
}

// Logs the refused call with its reason and returns the status unchanged.
NET_API_STATUS Refuse(const char* call, const std::string& what, NET_API_STATUS status) {
  TheCallLog().Append(std::string(call) + " unsupported " + what + " -> " + Number(status));
  return status;
}

}  // namespace

extern "C" {

// Logs the host program at process attach, which shows this DLL was loaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) TheCallLog().AppendLoaded();
  return TRUE;
}

// Checks in order the buffer pointer, a local server, the LanmanServer service (in any case),
// level 0 and options 0. Then a nonzero script status is returned without a buffer. Otherwise the
// 64-bit sent and received counts are split into low and high DWORDs; for example, 0x100000002
// gives low 2 and high 1.
NET_API_STATUS WINAPI NetStatisticsGet(LMSTR server, LMSTR service, DWORD level, DWORD options,
                                       LPBYTE* bufptr) {
  constexpr char kCall[] = "NetStatisticsGet";
  // The null pointer is checked first because every later refusal clears *bufptr.
  if (!bufptr) return Refuse(kCall, "null buffer pointer", ERROR_INVALID_PARAMETER);
  *bufptr = nullptr;
  if (!IsLocalServer(server)) return Refuse(kCall, "remote server", ERROR_BAD_NETPATH);
  if (!service || lstrcmpiW(service, L"LanmanServer") != 0)
    return Refuse(kCall, "service", ERROR_NOT_SUPPORTED);
  if (level != 0) return Refuse(kCall, "level " + Number(level), ERROR_INVALID_LEVEL);
  if (options != 0) return Refuse(kCall, "options " + Number(options), ERROR_INVALID_PARAMETER);

  Script script;
  NET_API_STATUS status = NERR_Success;
  if (!LoadScript(kCall, &script, &status)) return status;
  std::string note = " sent " + Number(script.sent) + " received " + Number(script.received);
  if (script.status != NERR_Success) {
    TheCallLog().Append(kCall + note + " -> " + Number(script.status));
    return script.status;
  }
  // The allocation is zeroed, so the other STAT_SERVER_0 counters read 0.
  auto* statistics = static_cast<STAT_SERVER_0*>(AllocateNetBuffer(sizeof(STAT_SERVER_0)));
  if (!statistics) return ERROR_NOT_ENOUGH_MEMORY;
  statistics->sts0_bytessent_low = static_cast<DWORD>(script.sent);
  statistics->sts0_bytessent_high = static_cast<DWORD>(script.sent >> 32);
  statistics->sts0_bytesrcvd_low = static_cast<DWORD>(script.received);
  statistics->sts0_bytesrcvd_high = static_cast<DWORD>(script.received >> 32);
  *bufptr = reinterpret_cast<LPBYTE>(statistics);
  TheCallLog().Append(kCall + note + " -> 0 +buffer");
  return NERR_Success;
}

// Serves only levels 2 and 502, without client or user filters; the outputs are cleared before any
// refusal after the null check.
NET_API_STATUS WINAPI NetSessionEnum(LMSTR server, LMSTR client, LMSTR user, DWORD level,
                                     LPBYTE* bufptr, DWORD prefmaxlen, LPDWORD read, LPDWORD total,
                                     LPDWORD resume) {
  constexpr char kCall[] = "NetSessionEnum";
  if (!bufptr || !read || !total) return Refuse(kCall, "null out pointer", ERROR_INVALID_PARAMETER);
  *bufptr = nullptr;
  *read = *total = 0;
  if (!IsLocalServer(server)) return Refuse(kCall, "remote server", ERROR_BAD_NETPATH);
  if (client || user) return Refuse(kCall, "client or user filter", ERROR_NOT_SUPPORTED);
  if (level != 2 && level != 502)
    return Refuse(kCall, "level " + Number(level), ERROR_INVALID_LEVEL);

  Script script;
  NET_API_STATUS status = NERR_Success;
  if (!LoadScript(kCall, &script, &status)) return status;
  std::string note;
  status = level == 2 ? Enumerate<SESSION_INFO_2>(script.sessions, bufptr, prefmaxlen, read, total,
                                                  resume, &note)
                      : Enumerate<SESSION_INFO_502>(script.sessions, bufptr, prefmaxlen, read,
                                                    total, resume, &note);
  // The level is named in the log only for 502.
  if (level == 502) note = " level 502" + note;
  TheCallLog().Append(kCall + note + " -> " + Number(status));
  return status;
}

// Serves level 3 only, without path or user filters. Its resume handle is a DWORD_PTR, which
// Enumerate takes as its Handle type.
NET_API_STATUS WINAPI NetFileEnum(LMSTR server, LMSTR basepath, LMSTR user, DWORD level,
                                  LPBYTE* bufptr, DWORD prefmaxlen, LPDWORD read, LPDWORD total,
                                  PDWORD_PTR resume) {
  constexpr char kCall[] = "NetFileEnum";
  if (!bufptr || !read || !total) return Refuse(kCall, "null out pointer", ERROR_INVALID_PARAMETER);
  *bufptr = nullptr;
  *read = *total = 0;
  if (!IsLocalServer(server)) return Refuse(kCall, "remote server", ERROR_BAD_NETPATH);
  if (basepath || user) return Refuse(kCall, "path or user filter", ERROR_NOT_SUPPORTED);
  if (level != 3) return Refuse(kCall, "level " + Number(level), ERROR_INVALID_LEVEL);

  Script script;
  NET_API_STATUS status = NERR_Success;
  if (!LoadScript(kCall, &script, &status)) return status;
  std::string note;
  status = Enumerate<FILE_INFO_3>(script.files, bufptr, prefmaxlen, read, total, resume, &note);
  TheCallLog().Append(kCall + note + " -> " + Number(status));
  return status;
}

// Freeing null succeeds silently. A pointer this double did not hand out, or a second free, is
// logged and refused. Each good free logs "-buffer" against the "+buffer" notes, so a test can
// pair them.
NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
  if (!buffer) return NERR_Success;
  if (!FreeNetBuffer(buffer)) {
    TheCallLog().Append("NetApiBufferFree refused a buffer it did not hand out");
    return ERROR_INVALID_PARAMETER;
  }
  TheCallLog().Append("NetApiBufferFree -buffer");
  return NERR_Success;
}

}  // extern "C"
