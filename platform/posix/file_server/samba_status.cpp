#include "file_server/samba_status.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "file_server/json_value.h"

namespace platform {
namespace {

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::string MemberText(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.Find(key);
  return member ? std::string(member->Scalar()) : std::string();
}

std::string ServerPid(const JsonValue& record) {
  const JsonValue* serverId = record.Find("server_id");
  return serverId ? MemberText(*serverId, "pid") : std::string();
}

void ReadSessions(const JsonValue& sessions, std::vector<SambaSession>* out) {
  if (sessions.kind != JsonValue::Kind::kObject) return;
  for (size_t i = 0; i < sessions.keys.size(); ++i) {
    const JsonValue& record = sessions.values[i];
    SambaSession session;
    session.id = ParseNumber<uint64_t>(sessions.keys[i]).value_or(0);
    session.user = MemberText(record, "username");
    // Samba's mark of a session still logging on: it has no user yet.
    if (session.user == "(auth in progress)") continue;
    session.pid = ServerPid(record);
    session.hostname = MemberText(record, "hostname");
    out->push_back(std::move(session));
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const SambaSession& a, const SambaSession& b) { return a.id < b.id; });
}

void ReadOpens(const JsonValue& files, std::vector<SambaOpen>* out) {
  if (files.kind != JsonValue::Kind::kObject) return;
  for (size_t i = 0; i < files.keys.size(); ++i) {
    const JsonValue* opens = files.values[i].Find("opens");
    if (!opens || opens->kind != JsonValue::Kind::kObject) continue;
    for (const JsonValue& record : opens->values) {
      SambaOpen open;
      open.path = files.keys[i];
      open.pid = ServerPid(record);
      const JsonValue* uid = record.Find("uid");
      if (uid) open.uid = ParseNumber<uint32_t>(uid->Scalar());
      out->push_back(std::move(open));
    }
  }
}

}  // namespace

ProfileBytes ParseProfileBytes(std::string_view text) {
  constexpr std::string_view kOut = "_outbytes:", kIn = "_inbytes:";
  ProfileBytes bytes;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon + 1));
    uint64_t* sum = name.ends_with(kOut)  ? &bytes.sent
                    : name.ends_with(kIn) ? &bytes.received
                                          : nullptr;
    if (!sum) continue;
    std::optional<uint64_t> value = ParseNumber<uint64_t>(Trim(line.substr(colon + 1)));
    if (!value) continue;
    *sum += *value;
    bytes.found = true;
  }
  return bytes;
}

ProfileLevel ParseProfileLevel(std::string_view text) {
  text = Trim(text);
  if (text.starts_with("Profiling off")) return ProfileLevel::kOff;
  if (text.starts_with("Profiling count") || text.starts_with("Profiling time")) {
    return ProfileLevel::kCounting;
  }
  return ProfileLevel::kUnknown;
}

std::string ParseParameterValue(std::string_view text) {
  return std::string(Trim(text.substr(0, text.find('\n'))));
}

std::optional<SambaStatus> ParseStatusJson(std::string_view text) {
  std::optional<JsonValue> document = ParseJson(text);
  if (!document || document->kind != JsonValue::Kind::kObject) return std::nullopt;
  SambaStatus status;
  if (const JsonValue* sessions = document->Find("sessions")) {
    ReadSessions(*sessions, &status.sessions);
  }
  if (const JsonValue* files = document->Find("open_files")) ReadOpens(*files, &status.opens);
  return status;
}

std::optional<SocketEndpoint> ParseHostname(std::string_view hostname) {
  bool ipv6 = hostname.starts_with("ipv6:");
  if (!ipv6 && !hostname.starts_with("ipv4:")) return std::nullopt;
  std::string_view rest = hostname.substr(5);
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<uint16_t> port = ParseNumber<uint16_t>(rest.substr(colon + 1));
  std::string_view address = rest.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // A link-local address's zone plays no part in matching a socket's peer.
  address = address.substr(0, address.find('%'));
  if (!port) return std::nullopt;
  std::string text(address);
  if (!ipv6) {
    uint8_t ipv4[4];
    if (inet_pton(AF_INET, text.c_str(), ipv4) != 1) return std::nullopt;
    return Ipv4Endpoint(ipv4, *port);
  }
  SocketEndpoint endpoint;
  if (inet_pton(AF_INET6, text.c_str(), endpoint.address.data()) != 1) return std::nullopt;
  endpoint.port = *port;
  return endpoint;
}

}  // namespace platform
