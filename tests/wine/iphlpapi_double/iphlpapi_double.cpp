// A stand-in for iphlpapi.dll that serves the TCP connection tables and the
// connections' extended data statistics from the script file beside it (see
// script.h), which Wine does not give. Switching statistics on and every
// call refused are noted in the call log beside it.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <string>

#include "call_log.h"
#include "own_directory.h"
#include "script.h"

namespace {

// Both files are looked up in the DLL's own directory.
constexpr wchar_t kScriptName[] = L"iphlpapi_double.txt";
constexpr wchar_t kCallLogName[] = L"iphlpapi_double.log";

// A new CallLog for each note, built from the DLL's directory.
CallLog TheCallLog() { return CallLog(OwnDirectory() + kCallLogName); }

// Logs the call, the reason and the status, and returns the status so a caller can return it
// directly.
ULONG Refuse(const char* call, const std::string& what, ULONG status) {
  TheCallLog().Append(std::string(call) + " unsupported " + what + " -> " + std::to_string(status));
  return status;
}

// Re-reads the script on every call and logs a script error; the caller then returns
// ERROR_INVALID_DATA.
bool LoadScript(const char* call, Script* script) {
  std::string error;
  if (ReadScript(OwnDirectory() + kScriptName, script, &error)) return true;
  TheCallLog().Append(std::string(call) + " script error: " + error);
  return false;
}

// Table rows hold a port in network byte order in a DWORD; for example, 80 (0x0050) becomes 0x5000
// on a little-endian host.
DWORD Port(uint16_t port) { return htons(port); }

// Log text of an address and port; IPv6 is bracketed, as in "[::1]:9100". Only the low 16 bits of
// the port are used.
std::string Text(bool ipv6, const void* address, DWORD networkPort) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, const_cast<void*>(address), text, sizeof text);
  return (ipv6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" +
         std::to_string(ntohs(static_cast<u_short>(networkPort)));
}

// An IPv4 row takes only the first 4 of the connection's 16 address bytes.
void Fill(MIB_TCPROW2& row, const ScriptConnection& connection) {
  row.dwState = connection.state;
  std::memcpy(&row.dwLocalAddr, connection.local, 4);
  row.dwLocalPort = Port(connection.localPort);
  std::memcpy(&row.dwRemoteAddr, connection.remote, 4);
  row.dwRemotePort = Port(connection.remotePort);
}

void Fill(MIB_TCP6ROW2& row, const ScriptConnection& connection) {
  row.State = static_cast<MIB_TCP_STATE>(connection.state);
  std::memcpy(&row.LocalAddr, connection.local, 16);
  row.dwLocalPort = Port(connection.localPort);
  std::memcpy(&row.RemoteAddr, connection.remote, 16);
  row.dwRemotePort = Port(connection.remotePort);
}

// The script's connections of one family, laid out as the table calls do.
template <typename Table>
ULONG FillTable(const char* call, bool ipv6, Table* table, PULONG size) {
  // The size pointer is required; the table may be null to ask for the size.
  if (!size) return Refuse(call, "null size", ERROR_INVALID_PARAMETER);
  Script script;
  if (!LoadScript(call, &script)) return ERROR_INVALID_DATA;
  DWORD count = 0;
  for (const ScriptConnection& connection : script.connections) count += connection.ipv6 == ipv6;
  // The array offset plus one row per connection of the family, with room for one row even when
  // there are none. Two IPv4 connections, for example, need offsetof(MIB_TCPTABLE2, table) + 2 *
  // sizeof(MIB_TCPROW2).
  ULONG needed =
      static_cast<ULONG>(offsetof(Table, table) + (count ? count : 1) * sizeof table->table[0]);
  // A null or short buffer gets the needed size written back and ERROR_INSUFFICIENT_BUFFER, for
  // the caller to retry. The script is re-read on that retry, so the count it sees is the script's
  // at that time.
  if (!table || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Zeroes the whole buffer, so every row field Fill leaves unset reads as zero.
  std::memset(table, 0, needed);
  table->dwNumEntries = count;
  DWORD i = 0;
  for (const ScriptConnection& connection : script.connections)
    if (connection.ipv6 == ipv6) Fill(table->table[i++], connection);
  return NO_ERROR;
}

// Matches on family, addresses and ports, not on state, so an IPv4 row never matches a tcp6 entry.
bool Matches(const ScriptConnection& connection, const MIB_TCPROW& row) {
  return !connection.ipv6 && std::memcmp(&row.dwLocalAddr, connection.local, 4) == 0 &&
         row.dwLocalPort == Port(connection.localPort) &&
         std::memcmp(&row.dwRemoteAddr, connection.remote, 4) == 0 &&
         row.dwRemotePort == Port(connection.remotePort);
}

bool Matches(const ScriptConnection& connection, const MIB_TCP6ROW& row) {
  return connection.ipv6 && std::memcmp(&row.LocalAddr, connection.local, 16) == 0 &&
         row.dwLocalPort == Port(connection.localPort) &&
         std::memcmp(&row.RemoteAddr, connection.remote, 16) == 0 &&
         row.dwRemotePort == Port(connection.remotePort);
}

// The log names a row by its remote end.
std::string Text(const MIB_TCPROW& row) { return Text(false, &row.dwRemoteAddr, row.dwRemotePort); }
std::string Text(const MIB_TCP6ROW& row) { return Text(true, &row.RemoteAddr, row.dwRemotePort); }

// Returns the first matching connection, so of two identical entries only the first is ever found.
const ScriptConnection* Find(const Script& script, const auto& row) {
  for (const ScriptConnection& connection : script.connections)
    if (Matches(connection, row)) return &connection;
  return nullptr;
}

template <typename Row>
ULONG SwitchOn(const char* call, Row* row, TCP_ESTATS_TYPE type, PUCHAR rw, ULONG rwVersion,
               ULONG rwSize, ULONG offset) {
  // Only the data statistics type is accepted, with a version 0 read/write block of its exact size
  // at offset 0.
  if (!row || type != TcpConnectionEstatsData || !rw || rwVersion != 0 ||
      rwSize != sizeof(TCP_ESTATS_DATA_RW_v0) || offset != 0)
    return Refuse(call, "arguments", ERROR_INVALID_PARAMETER);
  if (!reinterpret_cast<TCP_ESTATS_DATA_RW_v0*>(rw)->EnableCollection)
    return Refuse(call, "switching off", ERROR_INVALID_PARAMETER);
  Script script;
  if (!LoadScript(call, &script)) return ERROR_INVALID_DATA;
  // An unknown row gets ERROR_NOT_FOUND. A known one gets the script's enable value, which is 0
  // (NO_ERROR) unless an enable line sets it. Every answer is logged.
  ULONG status = !Find(script, *row) ? ERROR_NOT_FOUND : script.enable;
  TheCallLog().Append(std::string(call) + " " + Text(*row) + " -> " + std::to_string(status));
  return status;
}

template <typename Row>
ULONG ReadData(const char* call, Row* row, TCP_ESTATS_TYPE type, PUCHAR rw, PUCHAR ros, PUCHAR rod,
               ULONG rodVersion, ULONG rodSize) {
  // Only the read-only dynamic block is filled, so the rw and ros pointers must be null.
  if (!row || type != TcpConnectionEstatsData || rw || ros || !rod || rodVersion != 0 ||
      rodSize != sizeof(TCP_ESTATS_DATA_ROD_v0))
    return Refuse(call, "arguments", ERROR_INVALID_PARAMETER);
  Script script;
  if (!LoadScript(call, &script)) return ERROR_INVALID_DATA;
  const ScriptConnection* connection = Find(script, *row);
  // A row missing from the script is answered without a log line.
  if (!connection) return ERROR_NOT_FOUND;
  auto* data = reinterpret_cast<TCP_ESTATS_DATA_ROD_v0*>(rod);
  *data = {};
  data->ThruBytesAcked = connection->bytesOut;
  data->ThruBytesReceived = connection->bytesIn;
  return NO_ERROR;
}

}  // namespace

extern "C" {

// Logs the host program at process attach; that entry shows that this DLL was loaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) TheCallLog().AppendLoaded();
  return TRUE;
}

// The order flag is ignored; rows follow the script's order.
ULONG WINAPI GetTcpTable2(PMIB_TCPTABLE2 table, PULONG size, BOOL) {
  return FillTable("GetTcpTable2", false, table, size);
}

ULONG WINAPI GetTcp6Table2(PMIB_TCP6TABLE2 table, PULONG size, BOOL) {
  return FillTable("GetTcp6Table2", true, table, size);
}

ULONG WINAPI SetPerTcpConnectionEStats(PMIB_TCPROW row, TCP_ESTATS_TYPE type, PUCHAR rw,
                                       ULONG rwVersion, ULONG rwSize, ULONG offset) {
  return SwitchOn("SetPerTcpConnectionEStats", row, type, rw, rwVersion, rwSize, offset);
}

ULONG WINAPI SetPerTcp6ConnectionEStats(PMIB_TCP6ROW row, TCP_ESTATS_TYPE type, PUCHAR rw,
                                        ULONG rwVersion, ULONG rwSize, ULONG offset) {
  return SwitchOn("SetPerTcp6ConnectionEStats", row, type, rw, rwVersion, rwSize, offset);
}

// The unnamed size and version parameters are ignored.
ULONG WINAPI GetPerTcpConnectionEStats(PMIB_TCPROW row, TCP_ESTATS_TYPE type, PUCHAR rw, ULONG,
                                       ULONG, PUCHAR ros, ULONG, ULONG, PUCHAR rod,
                                       ULONG rodVersion, ULONG rodSize) {
  return ReadData("GetPerTcpConnectionEStats", row, type, rw, ros, rod, rodVersion, rodSize);
}

ULONG WINAPI GetPerTcp6ConnectionEStats(PMIB_TCP6ROW row, TCP_ESTATS_TYPE type, PUCHAR rw, ULONG,
                                        ULONG, PUCHAR ros, ULONG, ULONG, PUCHAR rod,
                                        ULONG rodVersion, ULONG rodSize) {
  return ReadData("GetPerTcp6ConnectionEStats", row, type, rw, ros, rod, rodVersion, rodSize);
}

}  // extern "C"
