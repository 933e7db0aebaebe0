#pragma once

#include <array>
#include <cstdint>

// A TCP port held as another program would hold it: bound and listening on an
// IPv6 address, every address by default. v6Only leaves IPv4 free.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port, const std::array<uint8_t, 16>& address = {},
                      bool v6Only = false);
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool held() const { return held_; }
  void Release();

 private:
  int socket_ = -1;
  bool held_ = false;
};
