#include "file_server/peers/tcp_diag.h"

#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace platform::posix {
namespace {

// Lookups sent at once: their answers must fit the socket's receive buffer,
// or the kernel drops them.
constexpr size_t kLookupBatch = 64;

SocketEndpoint EndpointOf(uint8_t family, const __be32 (&address)[4], __be16 port) {
  if (family == AF_INET) {
    uint8_t ipv4[4];
    std::memcpy(ipv4, address, sizeof ipv4);
    return Ipv4Endpoint(ipv4, ntohs(port));
  }
  SocketEndpoint endpoint;
  std::memcpy(endpoint.address.data(), address, endpoint.address.size());
  endpoint.port = ntohs(port);
  return endpoint;
}

void AddressOf(uint8_t family, const SocketEndpoint& endpoint, __be32 (&address)[4], __be16* port) {
  if (family == AF_INET)
    std::memcpy(address, endpoint.address.data() + 12, 4);
  else
    std::memcpy(address, endpoint.address.data(), endpoint.address.size());
  *port = htons(endpoint.port);
}

uint64_t CookieOf(const inet_diag_sockid& id) {
  return static_cast<uint64_t>(id.idiag_cookie[1]) << 32 | id.idiag_cookie[0];
}

// NLMSG_OK, without its comparison of a signed length with an unsigned field.
bool MessageFits(const nlmsghdr* header, int length) {
  return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned>(length);
}

// The connection a diagnostics message describes; nothing when it is too
// short or came without its figures.
std::optional<TcpConnection> ConnectionOf(const nlmsghdr* header) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  TcpConnection connection;
  uint8_t family = message->idiag_family;
  connection.id = {family, EndpointOf(family, message->id.idiag_src, message->id.idiag_sport),
                   EndpointOf(family, message->id.idiag_dst, message->id.idiag_dport),
                   CookieOf(message->id)};
  connection.inode = message->idiag_inode;
  connection.state = message->idiag_state;
  bool figures = false;
  int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
  for (const rtattr* attribute = reinterpret_cast<const rtattr*>(message + 1);
       RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type != INET_DIAG_INFO) continue;
    figures = true;
    tcp_info info{};
    // Older kernels send a shorter record: what it lacks stays 0.
    std::memcpy(&info, RTA_DATA(attribute), std::min<size_t>(RTA_PAYLOAD(attribute), sizeof info));
    connection.idleMs = info.tcpi_last_data_recv;
    connection.sent = info.tcpi_bytes_acked;
    connection.received = info.tcpi_bytes_received;
  }
  if (!figures) return std::nullopt;
  return connection;
}

bool OnPort(const TcpConnection& connection, const std::vector<uint16_t>& ports) {
  return ports.empty() ||
         std::find(ports.begin(), ports.end(), connection.id.local.port) != ports.end();
}

// An answer the kernel had to drop must not hold up a sample for ever.
UniqueFd DiagSocket() {
  UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  timeval bound{1, 0};
  if (fd.valid()) setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

bool SendToKernel(int fd, const void* bytes, size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(size);
}

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

Request DiagRequest(uint8_t family, uint16_t flags, uint32_t sequence) {
  Request query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | flags;
  query.header.nlmsg_seq = sequence;
  query.request.sdiag_family = family;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  return query;
}

using EachMessage = std::function<bool(const nlmsghdr*)>;

// Hands each whole message of one datagram to `each`; false once it asks to stop.
bool ForEachMessage(const char* datagram, size_t size, const EachMessage& each) {
  int length = static_cast<int>(size);
  for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(datagram);
       MessageFits(header, length); header = NLMSG_NEXT(header, length)) {
    if (!each(header)) return false;
  }
  return true;
}

// Reads answers until `each` says the last has come; false on a failure.
bool ReadAnswers(int fd, const EachMessage& each) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) return false;
    if (!ForEachMessage(buffer.data(), static_cast<size_t>(received), each)) return true;
  }
}

// Answers to lookups come one small message to a datagram: many are read in
// one call, a slot each. False on a failure or an answer too long for its slot.
bool ReadLookupAnswers(int fd, const EachMessage& each) {
  constexpr size_t kSlots = 32;
  constexpr size_t kSlotBytes = 2048;
  std::vector<char> buffer(kSlots * kSlotBytes);
  std::array<iovec, kSlots> parts{};
  std::array<mmsghdr, kSlots> messages{};
  for (;;) {
    for (size_t i = 0; i < kSlots; ++i) {
      parts[i] = {buffer.data() + i * kSlotBytes, kSlotBytes};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int received = recvmmsg(fd, messages.data(), kSlots, MSG_WAITFORONE, nullptr);
    if (received <= 0) return false;
    for (size_t i = 0; i < static_cast<size_t>(received); ++i) {
      if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) return false;
      if (!ForEachMessage(static_cast<const char*>(parts[i].iov_base), messages[i].msg_len, each))
        return true;
    }
  }
}

// One dump for one address family; false when it could not be completed.
bool Dump(int fd, uint8_t family, uint32_t states, const std::vector<uint16_t>& ports,
          std::vector<TcpConnection>* connections) {
  Request query = DiagRequest(family, NLM_F_DUMP, 0);
  query.request.idiag_states = states;
  if (!SendToKernel(fd, &query, sizeof query)) return false;
  bool complete = false;
  bool read = ReadAnswers(fd, [&](const nlmsghdr* header) {
    if (header->nlmsg_type == NLMSG_DONE) {
      complete = true;
      return false;
    }
    if (header->nlmsg_type == NLMSG_ERROR) return false;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return true;
    std::optional<TcpConnection> connection = ConnectionOf(header);
    if (connection && OnPort(*connection, ports)) connections->push_back(*connection);
    return true;
  });
  return read && complete;
}

}  // namespace

std::optional<std::vector<TcpConnection>> DumpTcpConnections(
    const std::vector<uint16_t>& localPorts, uint32_t states) {
  UniqueFd socket = DiagSocket();
  if (!socket.valid()) return std::nullopt;
  std::vector<TcpConnection> connections;
  if (!Dump(socket.get(), AF_INET, states, localPorts, &connections) ||
      !Dump(socket.get(), AF_INET6, states, localPorts, &connections)) {
    return std::nullopt;
  }
  return connections;
}

std::optional<std::vector<TcpConnection>> LookUpTcpConnections(
    const std::vector<TcpSocketId>& ids) {
  UniqueFd socket = DiagSocket();
  if (!socket.valid()) return std::nullopt;
  std::vector<TcpConnection> found;
  for (size_t first = 0; first < ids.size(); first += kLookupBatch) {
    size_t count = std::min(kLookupBatch, ids.size() - first);
    std::vector<Request> batch;
    for (size_t i = 0; i < count; ++i) {
      const TcpSocketId& id = ids[first + i];
      // A lookup answers with the socket or an error of its own: ask for an
      // acknowledgement neither way, and count the answers.
      Request query = DiagRequest(id.family, 0, static_cast<uint32_t>(i + 1));
      AddressOf(id.family, id.local, query.request.id.idiag_src, &query.request.id.idiag_sport);
      AddressOf(id.family, id.peer, query.request.id.idiag_dst, &query.request.id.idiag_dport);
      query.request.id.idiag_cookie[0] = static_cast<uint32_t>(id.cookie);
      query.request.id.idiag_cookie[1] = static_cast<uint32_t>(id.cookie >> 32);
      batch.push_back(query);
    }
    if (!SendToKernel(socket.get(), batch.data(), batch.size() * sizeof(Request)))
      return std::nullopt;
    size_t answered = 0;
    bool failed = false;
    bool read = ReadLookupAnswers(socket.get(), [&](const nlmsghdr* header) {
      if (header->nlmsg_seq < 1 || header->nlmsg_seq > count) return true;
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        std::optional<TcpConnection> connection = ConnectionOf(header);
        if (connection && (kTcpConnected >> connection->state & 1)) found.push_back(*connection);
      } else if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // Gone, or its ends now name a younger socket.
        failed = error->error != -ENOENT && error->error != -ESTALE;
      }
      return !failed && ++answered < count;
    });
    if (!read || failed) return std::nullopt;
  }
  return found;
}

TcpDestroyWatch::TcpDestroyWatch()
    : socket_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
  if (!socket_.valid()) return;
  // Unbound, the socket has the kernel's own address and is passed over.
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  int group = SKNLGRP_INET_TCP_DESTROY;
  int group6 = SKNLGRP_INET6_TCP_DESTROY;
  if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      setsockopt(socket_.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0 ||
      setsockopt(socket_.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group6, sizeof group6) != 0)
    socket_.reset();
}

// The group tells of every TCP socket the host closes; a busy host's would
// fill the buffer between looks and push out the notices that count, so the
// kernel passes on only those from the ports. Already queued ones stay.
void TcpDestroyWatch::Filter(const std::vector<uint16_t>& localPorts) {
  constexpr size_t kMostPorts = 255;  // a jump's reach
  std::vector<uint16_t> ports(localPorts.begin(),
                              localPorts.begin() + std::min(localPorts.size(), kMostPorts));
  if (filtered_ && *filtered_ == ports) return;
  constexpr uint32_t kSourcePort = NLMSG_HDRLEN + offsetof(inet_diag_msg, id.idiag_sport);
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kSourcePort)};
  for (size_t i = 0; i < ports.size(); ++i) {
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ports[i], static_cast<uint8_t>(ports.size() - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (setsockopt(socket_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0)
    filtered_ = std::move(ports);
}

std::vector<TcpConnection> TcpDestroyWatch::Take(const std::vector<uint16_t>& localPorts) {
  std::vector<TcpConnection> destroyed;
  if (!socket_.valid()) return destroyed;
  Filter(localPorts);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t received = recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0 && errno == ENOBUFS) continue;
    if (received <= 0) return destroyed;
    ForEachMessage(buffer.data(), static_cast<size_t>(received), [&](const nlmsghdr* header) {
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return true;
      std::optional<TcpConnection> connection = ConnectionOf(header);
      // Listening sockets have no peer.
      if (connection && connection->id.peer.port != 0 && OnPort(*connection, localPorts))
        destroyed.push_back(*connection);
      return true;
    });
  }
}

}  // namespace platform::posix
