#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IP address as 16 bytes; an IPv4 address is held in its IPv4-mapped IPv6
// form (::ffff:a.b.c.d), so a peer seen over an IPv6 socket matches its IPv4
// spelling.
using IpAddress = std::array<uint8_t, 16>;

// "192.0.2.7", "2001:db8::1", "::ffff:192.0.2.7"; nothing for anything else
// (zone suffixes such as "%eth0" and leading zeros in IPv4 parts included).
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// "192.0.2.7" for an IPv4-mapped address, else the IPv6 text with its longest
// run of zero groups (two or more) written "::".
std::string FormatIpAddress(const IpAddress& address);

// The entries of a list setting: written one after another, separated by
// commas or white space.
std::vector<std::string_view> SplitListEntries(std::string_view text);

// Addresses written one after another, separated by commas or white space.
struct AddressListParse {
  std::vector<IpAddress> addresses;
  std::string error;  // empty when every entry was an address
};
AddressListParse ParseAddressList(std::string_view text);

// Which peers may use a service: addresses and prefixes ("10.0.0.0/8",
// "fe80::/10", or a lone address).
class AddressAllowList {
 public:
  struct Prefix {
    IpAddress address;  // bits past the prefix are zero
    int bits;           // of the 128, IPv4 prefixes counted in their mapped form
  };

  // Loopback and the private ranges: 127/8, ::1, 10/8, 172.16/12, 192.168/16,
  // fc00::/7 and fe80::/10.
  static AddressAllowList PrivateNetworks();

  // The entries separated by commas or white space. Nothing for a list with a
  // malformed entry or with none; *error then says why.
  static std::optional<AddressAllowList> Parse(std::string_view text, std::string* error);

  bool Allows(const IpAddress& peer) const;
  const std::vector<Prefix>& prefixes() const { return prefixes_; }

 private:
  std::vector<Prefix> prefixes_;
};
