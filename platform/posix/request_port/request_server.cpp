// The agent's request port on Linux: a Unix stream socket, one request per connection.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "events/fd_event.h"
#include "io/poll_wait.h"
#include "io/trusted_path.h"
#include "io/unique_fd.h"
#include "platform/request_port.h"
#include "request_port/request_socket_path.h"
#include "request_port/request_wire.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A client has this long from connecting to having its reply sent.
constexpr auto kClientTime = std::chrono::milliseconds(1000);
// Clients served at once, and of those, how many one account may hold: a newcomer
// takes the place of one idle longest, its account's own first, else of the
// account holding the most, so idle connections never lock the port and the
// listen queue is always drained.
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxClientsPerUser = 4;
// Connections taken per serve: a flood cannot hold the loop.
constexpr size_t kAcceptsPerServe = 64;
constexpr int kListenBacklog = 64;

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The group whose members may connect; false when it does not exist.
bool LookUpGroup(gid_t& group) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(posix::kRequestSocketGroup, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return false;
  group = found->gr_gid;
  return true;
}

bool PeerInGroup(int fd, gid_t group) {
  std::vector<gid_t> groups(64);
  socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    if (errno != ERANGE || length > 65536 * sizeof(gid_t)) return false;
    groups.resize(length / sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return false;
  }
  groups.resize(length / sizeof(gid_t));
  for (gid_t member : groups)
    if (member == group) return true;
  return false;
}

// The peer's account, or nullopt when the system does not tell it.
std::optional<ucred> PeerOf(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return peer;
}

// Root, the agent's own account, and members of the socket's group.
bool PeerAllowed(int fd, const std::optional<ucred>& peer, gid_t group) {
  if (!peer) return false;
  if (peer->uid == 0 || peer->uid == geteuid() || peer->gid == group) return true;
  return PeerInGroup(fd, group);
}

// Where the socket goes must keep the trust rule: no one else may move it or put another there.
bool CheckDirectory(const std::string& directory, bool mayCreate, std::string& problem) {
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0 && errno == ENOENT && mayCreate)
    mkdir(directory.c_str(), 0755);
  if (std::optional<std::string> why = posix::FolderUntrusted(directory)) {
    problem = "the socket's directory " + *why;
    return false;
  }
  return true;
}

// A socket of ours left by an earlier run goes; anything else stays and stops the start.
bool ClearPath(const std::string& path, const sockaddr_un& address, socklen_t length,
               std::string& problem) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    problem = ErrnoText(path, errno);
    return false;
  }
  if (!S_ISSOCK(status.st_mode) || status.st_uid != geteuid()) {
    problem = path + ": taken by something that is not this account's socket; left alone";
    return false;
  }
  posix::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  bool answered = probe.valid() &&
                  connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (answered) {
    problem = path + ": another agent listens there";
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    problem = ErrnoText(path, errno);
    return false;
  }
  return true;
}

struct Client {
  posix::UniqueFd fd;
  uid_t uid;
  Clock::time_point deadline;
  Clock::time_point lastMoved;
  posix::RequestExchange exchange;
};

class SocketRequestPort final : public RequestPort {
 public:
  SocketRequestPort(posix::UniqueFd listener, std::string path, gid_t group, dev_t device,
                    ino_t inode, std::string remark)
      : listener_(std::move(listener)),
        path_(std::move(path)),
        group_(group),
        device_(device),
        inode_(inode),
        remark_(std::move(remark)) {}

  ~SocketRequestPort() override {
    // Only the file this port made: a later agent may have put its own there.
    struct stat status {};
    if (lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_)
      unlink(path_.c_str());
  }

  Waited Wait(Event& wake, std::chrono::milliseconds timeout) override {
    auto* wakeEvent = dynamic_cast<posix::FdEvent*>(&wake);
    if (!wakeEvent) return Waited::kFailed;
    posix::Deadline deadline = posix::DeadlineAfter(timeout);
    for (const Client& client : clients_) deadline = std::min(deadline, client.deadline);
    for (;;) {
      std::vector<pollfd> ready{{wakeEvent->fd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      for (const Client& client : clients_)
        ready.push_back({client.fd.get(),
                         static_cast<short>(client.exchange.replying() ? POLLOUT : POLLIN), 0});
      int result = poll(ready.data(), ready.size(), posix::PollTimeout(deadline));
      if (result < 0 && errno != EINTR) return Waited::kFailed;
      if (result < 0) continue;
      if (ready[0].revents && wakeEvent->Take()) return Waited::kFirst;
      if (result > (ready[0].revents ? 1 : 0)) return Waited::kSecond;
      if (result == 0) {
        // A client out of time is Serve's to drop.
        for (const Client& client : clients_)
          if (client.deadline <= Clock::now()) return Waited::kSecond;
        return Waited::kTimedOut;
      }
    }
  }

  void Serve(const PortAnswer& answer) override {
    Accept();
    Clock::time_point now = Clock::now();
    std::erase_if(clients_,
                  [&](Client& client) { return client.deadline <= now || !Move(client, answer); });
  }

  void Signal() override {}
  std::string Remark() const override { return remark_; }

 private:
  void Accept() {
    for (size_t taken = 0; taken < kAcceptsPerServe; ++taken) {
      posix::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) return;
      std::optional<ucred> peer = PeerOf(fd.get());
      uid_t uid = peer ? peer->uid : static_cast<uid_t>(-1);
      MakeRoomFor(uid);
      Clock::time_point now = Clock::now();
      Client client{std::move(fd), uid, now + kClientTime, now, {}};
      if (!PeerAllowed(client.fd.get(), peer, group_)) client.exchange.Refuse();
      clients_.push_back(std::move(client));
    }
  }

  // Drops the client idle longest among the account's own when it holds its
  // share, or, when the table is full, among those of the account that holds
  // the most: accounts that crowd in take each other's places, never those of
  // one that asks now and then.
  void MakeRoomFor(uid_t uid) {
    std::map<uid_t, size_t> held;
    for (const Client& client : clients_) ++held[client.uid];
    const bool ownShareFull = held[uid] >= kMaxClientsPerUser;
    if (!ownShareFull && clients_.size() < kMaxClients) return;
    auto idleLongest = clients_.end();
    for (auto client = clients_.begin(); client != clients_.end(); ++client) {
      if (ownShareFull && client->uid != uid) continue;
      if (idleLongest == clients_.end() || held[client->uid] > held[idleLongest->uid] ||
          (held[client->uid] == held[idleLongest->uid] &&
           client->lastMoved < idleLongest->lastMoved))
        idleLongest = client;
    }
    if (idleLongest != clients_.end()) clients_.erase(idleLongest);
  }

  // Reads and writes what the socket takes now; false when the client is done with.
  bool Move(Client& client, const PortAnswer& answer) {
    while (!client.exchange.replying()) {
      uint8_t bytes[posix::kRequestSize];
      ssize_t got = recv(client.fd.get(), bytes, sizeof bytes, MSG_DONTWAIT);
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (got == 0) return false;  // gone before its request was whole
      client.lastMoved = Clock::now();
      client.exchange.Feed(bytes, static_cast<size_t>(got), answer);
    }
    while (!client.exchange.done()) {
      std::string_view unsent = client.exchange.Unsent();
      ssize_t sent =
          send(client.fd.get(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      client.lastMoved = Clock::now();
      client.exchange.Sent(static_cast<size_t>(sent));
    }
    return false;
  }

  const posix::UniqueFd listener_;
  std::string path_;
  gid_t group_;
  dev_t device_;
  ino_t inode_;
  const std::string remark_;  // what the opening could not do as it should
  std::vector<Client> clients_;
};

}  // namespace

Result<std::unique_ptr<RequestPort>> OpenRequestPort() {
  std::string remark;
  std::string path = posix::RequestSocketPath();
  sockaddr_un address{};
  socklen_t length = 0;
  if (!posix::RequestSocketAddress(path, address, length)) {
    return {Failure::kUnusable, path + ": not an absolute path that fits a socket address"};
  }
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (!CheckDirectory(directory, path == posix::kRequestSocketPath, remark) ||
      !ClearPath(path, address, length, remark))
    return {Failure::kSystem, remark};

  posix::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int listener = socket.get();
  if (listener < 0) {
    return {Failure::kSystem, ErrnoText("socket", errno)};
  }
  // The file is made with the socket's mode: no one else may connect before the group is set.
  fchmod(listener, 0600);
  gid_t group = getegid();
  bool grouped = LookUpGroup(group);
  struct stat status {};
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      lstat(path.c_str(), &status) != 0 || chmod(path.c_str(), 0600) != 0) {
    return {Failure::kSystem, ErrnoText(path, errno)};
  }
  if (!grouped) {
    remark = "no group " + std::string(posix::kRequestSocketGroup) + ": " + path + " keeps group " +
             std::to_string(group);
  } else if (chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) {
    remark = ErrnoText("group " + std::string(posix::kRequestSocketGroup) + " for " + path, errno) +
             "; it keeps group " + std::to_string(getegid());
    group = getegid();
  }
  auto port = std::make_unique<SocketRequestPort>(std::move(socket), path, group, status.st_dev,
                                                  status.st_ino, std::move(remark));
  if (chmod(path.c_str(), 0660) != 0 || listen(listener, kListenBacklog) != 0)
    return {Failure::kSystem, ErrnoText(path, errno)};
  return std::unique_ptr<RequestPort>(std::move(port));
}

}  // namespace platform
