#include "peers/peer_address.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsMapped(const PeerAddress& address) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin());
}

std::string Dotted(const uint8_t* octets) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += '.';
    text += std::to_string(octets[i]);
  }
  return text;
}

std::optional<std::array<uint8_t, 4>> ParseDotted(std::string_view text) {
  std::array<uint8_t, 4> octets{};
  for (size_t i = 0; i < 4; ++i) {
    size_t end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
    std::string_view part = text.substr(0, end);
    // A leading zero would read as octal to some parsers: refused, as inet_pton does.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned value = 0;
    auto [next, problem] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (problem != std::errc() || next != part.data() + part.size() || value > 255)
      return std::nullopt;
    octets[i] = static_cast<uint8_t>(value);
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  return octets;
}

std::optional<uint16_t> ParseGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  auto [next, problem] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (problem != std::errc() || next != text.data() + text.size()) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The 16-bit groups of one side of "::", a dotted IPv4 tail allowed at the end.
std::optional<std::vector<uint16_t>> ParseGroups(std::string_view text, bool last) {
  std::vector<uint16_t> groups;
  if (text.empty()) return groups;
  while (true) {
    size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && last && part.find('.') != std::string_view::npos) {
      std::optional<std::array<uint8_t, 4>> tail = ParseDotted(part);
      if (!tail) return std::nullopt;
      groups.push_back(static_cast<uint16_t>((*tail)[0] << 8 | (*tail)[1]));
      groups.push_back(static_cast<uint16_t>((*tail)[2] << 8 | (*tail)[3]));
      return groups;
    }
    std::optional<uint16_t> group = ParseGroup(part);
    if (!group) return std::nullopt;
    groups.push_back(*group);
    if (colon == std::string_view::npos) return groups;
    text.remove_prefix(colon + 1);
  }
}

std::optional<PeerAddress> ParseIpv6(std::string_view text) {
  size_t gap = text.find("::");
  std::optional<std::vector<uint16_t>> head, tail;
  if (gap == std::string_view::npos) {
    head = ParseGroups(text, true);
    tail.emplace();
    if (!head || head->size() != 8) return std::nullopt;
  } else {
    head = ParseGroups(text.substr(0, gap), false);
    tail = ParseGroups(text.substr(gap + 2), true);
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
  }
  PeerAddress address{};
  auto put = [&](size_t index, uint16_t group) {
    address[2 * index] = static_cast<uint8_t>(group >> 8);
    address[2 * index + 1] = static_cast<uint8_t>(group);
  };
  for (size_t i = 0; i < head->size(); ++i) put(i, (*head)[i]);
  for (size_t i = 0; i < tail->size(); ++i) put(8 - tail->size() + i, (*tail)[i]);
  return address;
}

}  // namespace

PeerAddress MappedIpv4(const std::array<uint8_t, 4>& octets) {
  PeerAddress address{};
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin());
  std::copy(octets.begin(), octets.end(), address.begin() + 12);
  return address;
}

std::string PeerAddressText(const PeerAddress& address) {
  if (IsMapped(address)) return Dotted(address.data() + 12);
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }
  if (bestLength < 2) bestStart = -1;
  // ::a.b.c.d, the old IPv4-compatible form, as inet_ntop keeps it.
  if (bestStart == 0 && bestLength == 6) return "::" + Dotted(address.data() + 12);
  std::string text;
  char digits[5];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    auto [end, problem] = std::to_chars(digits, digits + sizeof digits, groups[i], 16);
    text.append(digits, end);
  }
  return text;
}

std::optional<PeerAddress> ParsePeerAddress(std::string_view text) {
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  if (size_t scope = text.find('%'); scope != std::string_view::npos) text = text.substr(0, scope);
  if (text.find(':') == std::string_view::npos) {
    std::optional<std::array<uint8_t, 4>> octets = ParseDotted(text);
    if (!octets) return std::nullopt;
    return MappedIpv4(*octets);
  }
  return ParseIpv6(text);
}

}  // namespace platform
