#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_server.h"

namespace platform::http {

class ConnectionTable;

// The host a peer's connections count against: an IPv4 address, an IPv6
// /64, or loopback (IPv4 and IPv6 alike) as one host.
HttpAddress HostOf(const HttpAddress& peer);

// Held by a connection while it is open: one of the table's slots.
class ConnectionSlot {
 public:
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // The connection now waits for its request (or its TLS handshake), and may
  // be closed for another: `close` is then called once, on any thread.
  void AwaitingRequest(std::function<void()> close);
  // Its request has come: it is no longer one to close.
  void RequestArrived();

 private:
  friend class ConnectionTable;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, const HttpAddress& host)
      : table_(std::move(table)), host_(host) {}

  const std::shared_ptr<ConnectionTable> table_;
  const HttpAddress host_;
  uint64_t waiting_ = 0;  // guarded by the table; its key among the waiting, 0: none
};

// The endpoint's connections, bounded overall and per host. When a bound is
// reached, a connection waiting for its request is closed to make room: the
// host's own waiting longest, or, when the table is full, that of the host
// holding the most. Slow or silent peers then take each other's places,
// never that of a client that asks at once.
// Safe on several threads; connections may outlive the listener by a moment.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  ConnectionTable(size_t limit, size_t hostLimit) : limit_(limit), hostLimit_(hostLimit) {}

  // Before accepting: true when there is room (closing a waiting connection
  // if need be). False while every connection is busy with
  // a request; `resume(acceptor)` is called when one ends.
  bool Reserve(size_t acceptor);
  // Gives back a reservation that admitted no connection.
  void Unreserve();
  // The accepted peer's slot under the reservation, which it takes over;
  // null (the reservation given back) when all of its host's connections are
  // busy with requests.
  std::shared_ptr<ConnectionSlot> Admit(const HttpAddress& peer);

  // Called, outside the table's lock, when a paused acceptor may go on; none
  // once the listener stops.
  void SetResume(std::function<void(size_t acceptor)> resume);

 private:
  friend class ConnectionSlot;
  struct Waiting {
    HttpAddress host;
    std::function<void()> close;
  };
  // Under the lock: takes the connection waiting longest of `host`, or when
  // none is given of the host that holds the most, out of the table's sight;
  // its close, or none.
  std::function<void()> TakeWaiting(const HttpAddress* host);
  void Release(ConnectionSlot& slot);

  const size_t limit_;
  const size_t hostLimit_;
  std::mutex mutex_;
  size_t used_ = 0;  // reserved and open; above limit_ only while closing others
  std::map<HttpAddress, size_t> byHost_;
  std::map<uint64_t, Waiting> waiting_;  // oldest first
  uint64_t nextWaiting_ = 1;
  std::vector<size_t> paused_;
  std::function<void(size_t)> resume_;
};

}  // namespace platform::http
