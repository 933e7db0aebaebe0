#pragma once

#include <optional>
#include <string>

// Why client namespaces cannot be made here (not root, no ip, network
// namespaces not permitted); nothing when they can.
std::optional<std::string> ClientNamespaceUnavailable();

// A network namespace of its own for clients, joined to this one by a veth
// pair: a client run in it (`ip netns exec`) comes from an address of its
// own over a real interface, as a client on the network does. Its name and
// addresses come from the process id and the slot, so that runs at once never
// meet. Removed, with the pair, when this goes.
class ClientNamespace {
 public:
  // slot: 0 or 1; a process holds at most one namespace in each.
  explicit ClientNamespace(int slot);
  ~ClientNamespace();
  ClientNamespace(const ClientNamespace&) = delete;
  ClientNamespace& operator=(const ClientNamespace&) = delete;

  // Empty when it was made; otherwise the step that failed.
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  // This side's address, where its clients reach the host.
  const std::string& hostAddress() const { return hostAddress_; }
  // The clients' address, as the host sees them.
  const std::string& clientAddress() const { return clientAddress_; }

 private:
  void Remove() const;

  std::string name_;
  std::string hostAddress_;
  std::string clientAddress_;
  std::string error_;
};
