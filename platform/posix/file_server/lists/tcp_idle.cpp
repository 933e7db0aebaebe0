#include "file_server/lists/tcp_idle.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "io/unique_fd.h"

namespace platform::posix {
namespace {

constexpr uint32_t kEstablished = 1;  // TCP_ESTABLISHED in the kernel's state numbering

SocketEndpoint PeerOf(const inet_diag_msg& message) {
  uint16_t port = ntohs(message.id.idiag_dport);
  if (message.idiag_family == AF_INET) {
    uint8_t ipv4[4];
    std::memcpy(ipv4, message.id.idiag_dst, sizeof ipv4);
    return Ipv4Endpoint(ipv4, port);
  }
  SocketEndpoint endpoint;
  std::memcpy(endpoint.address.data(), message.id.idiag_dst, endpoint.address.size());
  endpoint.port = port;
  return endpoint;
}

struct DumpResult {
  const std::vector<uint16_t>& localPorts;
  TcpIdleTimes times;
};

void ReadInfo(const nlmsghdr* header, DumpResult* result) {
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  const std::vector<uint16_t>& ports = result->localPorts;
  if (!ports.empty() &&
      std::find(ports.begin(), ports.end(), ntohs(message->id.idiag_sport)) == ports.end()) {
    return;
  }
  int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
  for (const rtattr* attribute = reinterpret_cast<const rtattr*>(message + 1);
       RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type != INET_DIAG_INFO) continue;
    tcp_info info{};
    // Older kernels send a shorter record; the field needed is near its start.
    size_t size = std::min<size_t>(RTA_PAYLOAD(attribute), sizeof info);
    if (size < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) return;
    std::memcpy(&info, RTA_DATA(attribute), size);
    result->times[PeerOf(*message)] = info.tcpi_last_data_recv;
  }
}

// NLMSG_OK, without its comparison of a signed length with an unsigned field.
bool MessageFits(const nlmsghdr* header, int length) {
  return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned>(length);
}

// One dump for one address family; false when it could not be completed.
bool Dump(int fd, uint8_t family, DumpResult* result) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = family;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << kEstablished;
  query.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof query)) {
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) return false;
    int length = static_cast<int>(received);
    for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
         MessageFits(header, length); header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) ReadInfo(header, result);
    }
  }
}

}  // namespace

std::optional<TcpIdleTimes> ReadTcpIdleTimes(const std::vector<uint16_t>& localPorts) {
  posix::UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket.valid()) return std::nullopt;
  DumpResult result{localPorts, {}};
  if (!Dump(socket.get(), AF_INET, &result) || !Dump(socket.get(), AF_INET6, &result)) {
    return std::nullopt;
  }
  return std::move(result.times);
}

}  // namespace platform::posix
