/*
 * Turns address text into 16-byte addresses, with IPv4 held in mapped form, and back again, and
 * builds allow lists of prefixes that peers are checked against. SplitListEntries cuts a setting
 * into entries. ParseIpAddress reads each entry and takes the IPv6 path whenever a ':' appears.
 * ParsePrefix reads an optional length and zeroes the bits past it, which PrefixMatches relies on
 * when it compares masked peer bytes with the stored ones.
 */
#include "address_allow_list.h"

#include <algorithm>
#include <charconv>

namespace {

// IPv4 prefix lengths are shifted by the 96 bits in front of a mapped address, so /8 becomes 104.
constexpr int kMappedIpv4Bits = 96;

// Entries end at commas and white space.
bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole decimal number of at most maxDigits digits, without a leading zero
// (which some tools read as octal).
std::optional<unsigned> ParseDecimal(std::string_view text, size_t maxDigits) {
  // At most three digits keep the value below 1000, so it cannot overflow; "0" passes, "08" does
  // not.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Reads exactly four dotted parts into bytes[0..3]. The last part takes the rest of the text, so
// "1.2.3.4.5" fails when ParseDecimal meets the dot in "4.5".
bool ParseIpv4(std::string_view text, uint8_t* bytes) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    std::optional<unsigned> value = ParseDecimal(text.substr(0, dot), 3);
    if (!value || *value > 255) return false;
    bytes[part] = static_cast<uint8_t>(*value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

std::optional<uint16_t> ParseGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Groups separated by ':', the last one possibly dotted IPv4 (two groups);
// false on anything else. At most `room` groups.
bool ParseGroups(std::string_view text, size_t room, std::vector<uint16_t>* groups) {
  // An empty side of "::" yields no groups, as in "::1". A stray colon elsewhere leaves an empty
  // group, which ParseGroup rejects.
  if (text.empty()) return true;
  for (;;) {
    size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      uint8_t ipv4[4];
      if (!ParseIpv4(group, ipv4)) return false;
      groups->push_back(static_cast<uint16_t>(ipv4[0] << 8 | ipv4[1]));
      groups->push_back(static_cast<uint16_t>(ipv4[2] << 8 | ipv4[3]));
    } else {
      std::optional<uint16_t> value = ParseGroup(group);
      if (!value) return false;
      groups->push_back(*value);
    }
    if (groups->size() > room) return false;
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

std::optional<IpAddress> ParseIpv6(std::string_view text) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, 8, &head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view before = text.substr(0, gap);
    std::string_view after = text.substr(gap + 2);
    // One "::" stands for at least one group of zeros.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    // Only the last group may be dotted, so a dot before the gap is refused.
    if (before.find('.') != std::string_view::npos) return std::nullopt;
    if (!ParseGroups(before, 7, &head) || !ParseGroups(after, 7, &tail)) return std::nullopt;
    // At most seven named groups leave at least one group for the gap.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  IpAddress address{};
  for (size_t i = 0; i < head.size(); ++i) {
    address[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    address[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  // The tail is aligned to the end, and the groups in between stay zero from the value
  // initialisation. For "2001:db8::1", head is {0x2001, 0xdb8} and tail is {1}, so first is 7 and
  // bytes 14 and 15 become 0 and 1.
  size_t first = 8 - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    address[2 * (first + i)] = static_cast<uint8_t>(tail[i] >> 8);
    address[2 * (first + i) + 1] = static_cast<uint8_t>(tail[i]);
  }
  return address;
}

// Compares whole bytes, then applies a partial mask to the last one. The stored prefix bytes are
// already masked, so only the peer needs masking. A prefix of zero bits matches every peer.
bool PrefixMatches(const AddressAllowList::Prefix& prefix, const IpAddress& peer) {
  int bits = prefix.bits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((peer[i] & mask) != prefix.address[i]) return false;
  }
  return true;
}

std::optional<AddressAllowList::Prefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  bool ipv4 = text.substr(0, slash).find(':') == std::string_view::npos;
  int bits = 128;
  if (slash != std::string_view::npos) {
    std::optional<unsigned> length = ParseDecimal(text.substr(slash + 1), 3);
    if (!length || *length > (ipv4 ? 32u : 128u)) return std::nullopt;
    bits = static_cast<int>(*length) + (ipv4 ? kMappedIpv4Bits : 0);
  }
  AddressAllowList::Prefix prefix{*address, bits};
  // "192.168.1.5/24" means its network.
  for (int i = 0; i < 16; ++i) {
    int kept = bits - 8 * i;
    uint8_t mask = kept >= 8 ? 0xFF : kept <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - kept));
    prefix.address[i] &= mask;
  }
  return prefix;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  IpAddress address{};
  address[10] = 0xFF;
  address[11] = 0xFF;
  if (!ParseIpv4(text, &address[12])) return std::nullopt;
  return address;
}

std::string FormatIpAddress(const IpAddress& address) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMappedPrefix, kMappedPrefix + 12, address.begin())) {
    return std::to_string(address[12]) + '.' + std::to_string(address[13]) + '.' +
           std::to_string(address[14]) + '.' + std::to_string(address[15]);
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  int gapStart = -1;
  // Starting at 1 means only runs of two or more zero groups qualify, and the strict > keeps the
  // first of equal runs. So 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
  int gapLength = 1;
  for (int i = 0; i < 8;) {
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > gapLength) {
      gapStart = i;
      gapLength = end - i;
    }
    i = end > i ? end : i + 1;
  }
  std::string text;
  char digits[8];
  for (int i = 0; i < 8; ++i) {
    if (i == gapStart) {
      text += "::";
      // Skips the rest of the run. The next group then sees the trailing ':' and adds no
      // separator.
      i += gapLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    auto [end, failure] = std::to_chars(digits, digits + sizeof digits, groups[i], 16);
    (void)failure;
    text.append(digits, end);
  }
  return text;
}

AddressListParse ParseAddressList(std::string_view text) {
  AddressListParse result;
  for (std::string_view entry : SplitListEntries(text)) {
    std::optional<IpAddress> address = ParseIpAddress(entry);
    if (!address) {
      // One bad entry voids the whole list, so callers get either every address or none, with a
      // reason.
      result.addresses.clear();
      result.error = "'" + std::string(entry) + "' is not an IP address";
      return result;
    }
    result.addresses.push_back(*address);
  }
  return result;
}

AddressAllowList AddressAllowList::PrivateNetworks() {
  std::string unused;
  return *Parse("127.0.0.0/8 ::1 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 fc00::/7 fe80::/10",
                &unused);
}

// error is written on each failure, so it must not be null. The prefixes keep their written order,
// and Allows scans them in that order.
std::optional<AddressAllowList> AddressAllowList::Parse(std::string_view text, std::string* error) {
  AddressAllowList list;
  for (std::string_view entry : SplitListEntries(text)) {
    std::optional<Prefix> prefix = ParsePrefix(entry);
    if (!prefix) {
      *error = "'" + std::string(entry) + "' is not an IP address or prefix";
      return std::nullopt;
    }
    list.prefixes_.push_back(*prefix);
  }
  if (list.prefixes_.empty()) {
    *error = "the list is empty";
    return std::nullopt;
  }
  return list;
}

bool AddressAllowList::Allows(const IpAddress& peer) const {
  for (const Prefix& prefix : prefixes_)
    if (PrefixMatches(prefix, peer)) return true;
  return false;
}

// Runs of separators are skipped, so ",, a\t" gives one entry. The views point into text, which
// must outlive them.
std::vector<std::string_view> SplitListEntries(std::string_view text) {
  std::vector<std::string_view> entries;
  size_t at = 0;
  while (at < text.size()) {
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    entries.push_back(text.substr(at, end - at));
    at = end;
  }
  return entries;
}
