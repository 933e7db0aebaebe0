#include "endpoint_list.h"

#include <charconv>
#include <optional>

namespace {

std::optional<ListenEndpoint> ParseEndpoint(std::string_view entry, uint16_t defaultPort) {
  std::string_view address, port;
  bool portGiven = true;
  if (entry.starts_with('[')) {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    portGiven = !rest.empty();
    if (portGiven && !rest.starts_with(':')) return std::nullopt;
    if (portGiven) port = rest.substr(1);
    // Brackets are for IPv6 text only.
    if (address.find(':') == std::string_view::npos) return std::nullopt;
  } else {
    // Bare IPv6 text is refused: "::1:80" could be either.
    size_t colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) != std::string_view::npos)
      return std::nullopt;
    portGiven = colon != std::string_view::npos;
    address = entry.substr(0, colon);
    if (portGiven) port = entry.substr(colon + 1);
  }
  std::optional<IpAddress> ip = ParseIpAddress(address);
  if (!portGiven) return ip ? std::optional(ListenEndpoint{*ip, defaultPort}) : std::nullopt;
  uint16_t number = 0;
  auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!ip || port.empty() || failure != std::errc() || end != port.data() + port.size() ||
      number == 0)
    return std::nullopt;
  return ListenEndpoint{*ip, number};
}

}  // namespace

EndpointListParse ParseEndpointList(std::string_view text, uint16_t defaultPort) {
  EndpointListParse parse;
  for (std::string_view entry : SplitListEntries(text)) {
    std::optional<ListenEndpoint> endpoint = ParseEndpoint(entry, defaultPort);
    if (!endpoint) {
      parse.endpoints.clear();
      parse.error = "'" + std::string(entry) + "' is not ADDRESS[:PORT] or [IPV6][:PORT]";
      return parse;
    }
    parse.endpoints.push_back(*endpoint);
  }
  return parse;
}
