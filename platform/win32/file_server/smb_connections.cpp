/*
 * Lists the SMB server's TCP connections on IPv4 and IPv6 with the bytes sent and received on
 * each, using the IP helper's per-connection extended statistics. The constructor loads
 * iphlpapi.dll and resolves all six calls at run time, and Read works only when every lookup
 * succeeded. Read fetches both connection tables and keeps rows on local port 445 or 139 in a
 * data-carrying state. For connections the ledger does not count yet it switches statistics
 * collection on, then reads each connection's byte counters. Any failure other than a connection
 * vanishing makes the whole read empty.
 */
#include "file_server/smb_connections.h"

#include <cstring>

namespace platform {
namespace {

template <typename Function>
bool LookUp(HMODULE module, const char* name, Function* function) {
  // Through the generic function type, which GCC lets become any other.
  *function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return *function != nullptr;
}

bool IsSmbPort(DWORD networkOrderPort) {
  // The table keeps the port in network byte order in the low 16 bits of the DWORD, so it is
  // narrowed and then swapped; 445 is SMB over TCP, 139 over NetBIOS.
  uint16_t port = ntohs(static_cast<u_short>(networkOrderPort));
  return port == 445 || port == 139;
}

// From established to the last acknowledgement: the states that carry data.
bool IsConnected(DWORD state) {
  // The MIB state values run in order, so this range covers established, both FIN-wait states,
  // close-wait, closing and last-ack.
  return state >= MIB_TCP_STATE_ESTAB && state <= MIB_TCP_STATE_LAST_ACK;
}

// The table a call fills, grown while the connections outgrow it.
template <typename Table>
std::optional<std::vector<uint64_t>> ReadTable(ULONG(WINAPI* call)(Table*, PULONG, BOOL)) {
  // uint64_t words give the table 8-byte alignment; the first call, with only 8 bytes, is expected
  // to report the size it needs.
  std::vector<uint64_t> storage(1);
  for (int attempt = 0; attempt < 5; ++attempt) {
    ULONG size = static_cast<ULONG>(storage.size() * sizeof(uint64_t));
    // FALSE asks for the rows unsorted.
    ULONG status = call(reinterpret_cast<Table*>(storage.data()), &size, FALSE);
    if (status == NO_ERROR) return storage;
    if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // The call has put the needed size into size; adding one word covers a size that is not a
    // multiple of 8, e.g. 100 bytes becomes 13 words, 104 bytes. New connections can make the next
    // call need more again, hence several attempts.
    storage.resize(size / sizeof(uint64_t) + 1);
  }
  // Still too small after five tries: the table is treated as unreadable.
  return std::nullopt;
}

PeerAddress FromIpv4(DWORD networkOrder) {
  std::array<uint8_t, 4> octets;
  // The DWORD holds the address in network order, so the bytes copied in memory order are the
  // octets from first to last.
  std::memcpy(octets.data(), &networkOrder, 4);
  return MappedIpv4(octets);
}

PeerAddress FromIpv6(const IN6_ADDR& address) {
  PeerAddress bytes;
  std::memcpy(bytes.data(), address.u.Byte, 16);
  return bytes;
}

TcpEnds EndsOf(const MIB_TCPROW2& listed) {
  return {FromIpv4(listed.dwLocalAddr), ntohs(static_cast<u_short>(listed.dwLocalPort)),
          FromIpv4(listed.dwRemoteAddr), ntohs(static_cast<u_short>(listed.dwRemotePort))};
}

TcpEnds EndsOf(const MIB_TCP6ROW2& listed) {
  return {FromIpv6(listed.LocalAddr), ntohs(static_cast<u_short>(listed.dwLocalPort)),
          FromIpv6(listed.RemoteAddr), ntohs(static_cast<u_short>(listed.dwRemotePort))};
}

DWORD StateOf(const MIB_TCPROW2& listed) { return listed.dwState; }
DWORD StateOf(const MIB_TCP6ROW2& listed) { return listed.State; }

// The row that the statistics calls name a connection by.
MIB_TCPROW RowOf(const MIB_TCPROW2& listed) {
  // MIB_TCPROW2 also carries the owning process and offload state, which this row has no place
  // for; the zeroed row gets only state, addresses and ports.
  MIB_TCPROW row = {};
  row.dwState = listed.dwState;
  row.dwLocalAddr = listed.dwLocalAddr;
  row.dwLocalPort = listed.dwLocalPort;
  row.dwRemoteAddr = listed.dwRemoteAddr;
  row.dwRemotePort = listed.dwRemotePort;
  return row;
}

MIB_TCP6ROW RowOf(const MIB_TCP6ROW2& listed) {
  MIB_TCP6ROW row = {};
  row.State = listed.State;
  row.LocalAddr = listed.LocalAddr;
  row.dwLocalScopeId = listed.dwLocalScopeId;
  row.dwLocalPort = listed.dwLocalPort;
  row.RemoteAddr = listed.RemoteAddr;
  row.dwRemoteScopeId = listed.dwRemoteScopeId;
  row.dwRemotePort = listed.dwRemotePort;
  return row;
}

// Adds the SMB connections of one table with their bytes, switching counting
// on where the ledger asks for it; a connection gone meanwhile is left out.
// False when a call failed otherwise.
template <typename Table, typename Set, typename Get>
bool AddConnections(const Table& table, Set set, Get get, const ConnectionLedger& ledger,
                    std::vector<ConnectionBytes>& connections) {
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    // Only the local port is tested, so these are connections made to this machine's SMB server.
    if (!IsSmbPort(table.table[i].dwLocalPort) || !IsConnected(StateOf(table.table[i]))) continue;
    auto row = RowOf(table.table[i]);
    TcpEnds ends = EndsOf(table.table[i]);
    if (!ledger.Counting(ends)) {
      // The first field of the writable data record switches collection on; version and offset are
      // both 0.
      TCP_ESTATS_DATA_RW_v0 on = {TRUE};
      ULONG status =
          set(&row, TcpConnectionEstatsData, reinterpret_cast<PUCHAR>(&on), 0, sizeof on, 0);
      // The connection closed between the listing and this call, so it is skipped rather than
      // failing the read.
      if (status == ERROR_NOT_FOUND) continue;
      if (status != NO_ERROR) return false;
    }
    TCP_ESTATS_DATA_ROD_v0 data = {};
    ULONG status = get(&row, TcpConnectionEstatsData, nullptr, 0, 0, nullptr, 0, 0,
                       reinterpret_cast<PUCHAR>(&data), 0, sizeof data);
    if (status == ERROR_NOT_FOUND) continue;
    if (status != NO_ERROR) return false;
    // ThruBytesAcked counts bytes sent and acknowledged by the peer, ThruBytesReceived bytes taken
    // in from it.
    connections.push_back({ends, data.ThruBytesAcked, data.ThruBytesReceived});
  }
  return true;
}

}  // namespace

SmbConnections::SmbConnections() : module_(LoadLibraryW(L"iphlpapi.dll")) {
  Calls calls;
  // Every call must be found or calls_ stays empty and Read always yields nothing; the library
  // stays loaded either way until destruction.
  if (module_ && LookUp(module_, "GetTcpTable2", &calls.table4) &&
      LookUp(module_, "GetTcp6Table2", &calls.table6) &&
      LookUp(module_, "SetPerTcpConnectionEStats", &calls.set4) &&
      LookUp(module_, "SetPerTcp6ConnectionEStats", &calls.set6) &&
      LookUp(module_, "GetPerTcpConnectionEStats", &calls.get4) &&
      LookUp(module_, "GetPerTcp6ConnectionEStats", &calls.get6))
    calls_ = calls;
}

SmbConnections::~SmbConnections() {
  if (module_) FreeLibrary(module_);
}

std::optional<std::vector<ConnectionBytes>> SmbConnections::Read(const ConnectionLedger& ledger) {
  if (!calls_) return std::nullopt;
  std::optional<std::vector<uint64_t>> table4 = ReadTable(calls_->table4);
  std::optional<std::vector<uint64_t>> table6 = ReadTable(calls_->table6);
  // Both families must be read, or no list is given at all.
  if (!table4 || !table6) return std::nullopt;

  std::vector<ConnectionBytes> connections;
  // Each buffer starts with a table header followed by its rows; IPv4 connections are appended
  // before IPv6 ones, and either failing discards both.
  if (!AddConnections(*reinterpret_cast<const MIB_TCPTABLE2*>(table4->data()), calls_->set4,
                      calls_->get4, ledger, connections) ||
      !AddConnections(*reinterpret_cast<const MIB_TCP6TABLE2*>(table6->data()), calls_->set6,
                      calls_->get6, ledger, connections))
    return std::nullopt;
  return connections;
}

}  // namespace platform
