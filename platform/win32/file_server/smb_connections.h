#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <optional>
#include <vector>

#include "peers/connection_ledger.h"

namespace platform {

// The file server's TCP connections (local port 445 or 139, IPv4 and IPv6)
// with the bytes moved on each, from the IP helper's extended statistics. Its
// calls are looked up when it is made: where one is missing (Wine), nothing
// can be read.
class SmbConnections {
 public:
  SmbConnections();
  ~SmbConnections();
  SmbConnections(const SmbConnections&) = delete;
  SmbConnections& operator=(const SmbConnections&) = delete;

  // Switches counting on for each connection that the ledger does not count
  // yet. Nothing when the connections cannot be read, or counting may not be
  // switched on (it needs an administrator).
  std::optional<std::vector<ConnectionBytes>> Read(const ConnectionLedger& ledger);

 private:
  struct Calls {
    ULONG(WINAPI* table4)(PMIB_TCPTABLE2, PULONG, BOOL) = nullptr;
    ULONG(WINAPI* table6)(PMIB_TCP6TABLE2, PULONG, BOOL) = nullptr;
    ULONG(WINAPI* set4)(PMIB_TCPROW, TCP_ESTATS_TYPE, PUCHAR, ULONG, ULONG, ULONG) = nullptr;
    ULONG(WINAPI* set6)(PMIB_TCP6ROW, TCP_ESTATS_TYPE, PUCHAR, ULONG, ULONG, ULONG) = nullptr;
    ULONG(WINAPI* get4)
    (PMIB_TCPROW, TCP_ESTATS_TYPE, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR, ULONG,
     ULONG) = nullptr;
    ULONG(WINAPI* get6)
    (PMIB_TCP6ROW, TCP_ESTATS_TYPE, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR, ULONG,
     ULONG) = nullptr;
  };

  HMODULE module_ = nullptr;
  std::optional<Calls> calls_;
};

}  // namespace platform
