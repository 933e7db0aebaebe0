/*
 * Parses --url text into an AgentUrl. The scheme is matched without case, https is refused with
 * its own message and one trailing slash is dropped. The host is either a bracketed IPv6 literal
 * or the text up to the first colon, and an optional decimal port from 1 to 65535 replaces the
 * default.
 */
#include "agent_url.h"

#include <optional>

#include "text/ascii.h"

namespace {

constexpr std::string_view kScheme = "http://";

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text::SameLetters(text.substr(0, prefix.size()), prefix);
}

}  // namespace

platform::Result<AgentUrl, std::string> ParseAgentUrl(std::string_view text) {
  const std::string wanted = "--url needs http://HOST:PORT, not " + std::string(text);
  if (StartsWithFolded(text, "https://"))
    return std::string("--url: https is not supported; give the agent's http://HOST:PORT");
  if (!StartsWithFolded(text, kScheme)) return wanted;
  std::string_view rest = text.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  AgentUrl url;
  std::optional<std::string_view> port;
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    // A close at position 1 is "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return wanted;
    url.host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return wanted;
    if (!rest.empty()) port = rest.substr(1);
    if (url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return wanted;
  } else {
    size_t colon = rest.find(':');
    url.host = rest.substr(0, colon);
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    if (url.host.empty() || url.host.find_first_of("/?#@[] ") != std::string::npos) return wanted;
  }
  if (port) {
    // Five digits at most keep the number within 99999, so it cannot overflow before the range
    // check.
    if (port->empty() || port->size() > 5) return wanted;
    uint32_t number = 0;
    for (char c : *port) {
      if (!text::IsDigit(c)) return wanted;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return wanted;
    url.port = static_cast<uint16_t>(number);
  }
  // Only a bracketed host can hold a colon, since the other form cuts at the first one, so
  // brackets are put back only around those hosts.
  bool v6 = url.host.find(':') != std::string::npos;
  url.base = "http://" + (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
  return url;
}
