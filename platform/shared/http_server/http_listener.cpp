#include "http_server/http_listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <map>

#include "http_server/http_limits.h"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

#ifdef IP_FREEBIND
using FreeBind = asio::detail::socket_option::boolean<IPPROTO_IP, IP_FREEBIND>;
#endif

HttpAddress PeerAddress(const tcp::endpoint& peer) {
  asio::ip::address address = peer.address();
  if (address.is_v4())
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

tcp::endpoint Endpoint(const HttpListenAddress& listen) {
  asio::ip::address_v6 address(listen.address);
  if (address.is_v4_mapped())
    return {asio::ip::make_address_v4(asio::ip::v4_mapped, address), listen.port};
  return {address, listen.port};
}

}  // namespace

// Shared with the connections, which may outlive the listener's threads by a
// moment while the context is torn down.
struct HttpListener::Slots {
  std::mutex mutex;
  size_t used = 0;
  std::map<HttpAddress, size_t> byPeer;  // open connections of each peer
  std::vector<size_t> paused;            // acceptors waiting for a slot
  std::function<void(size_t)> resume;    // cleared when the listener stops

  bool Take(size_t acceptor) {
    std::lock_guard lock(mutex);
    if (used < kConnectionLimit) {
      ++used;
      return true;
    }
    paused.push_back(acceptor);
    return false;
  }
  bool TakeForPeer(const HttpAddress& peer) {
    std::lock_guard lock(mutex);
    size_t& open = byPeer[peer];
    if (open >= kPeerConnectionLimit) return false;
    ++open;
    return true;
  }
  void ReleaseForPeer(const HttpAddress& peer) {
    std::lock_guard lock(mutex);
    if (--byPeer[peer] == 0) byPeer.erase(peer);
  }
  void Release() {
    std::function<void(size_t)> wake;
    size_t acceptor = 0;
    {
      std::lock_guard lock(mutex);
      --used;
      if (paused.empty() || !resume) return;
      acceptor = paused.back();
      paused.pop_back();
      wake = resume;
    }
    wake(acceptor);
  }
};

HttpListener::HttpListener(std::function<bool(const HttpAddress&)> admit, ConnectionServer serve)
    : strand_(asio::make_strand(context_)),
      admit_(std::move(admit)),
      serve_(std::move(serve)),
      slots_(std::make_shared<Slots>()) {
  slots_->resume = [this](size_t acceptor) {
    asio::post(strand_, [this, acceptor] { Accept(acceptor); });
  };
}

std::unique_ptr<HttpListener> HttpListener::Start(const HttpSettings& settings,
                                                  ConnectionServer serve, std::string* error) {
  std::unique_ptr<HttpListener> listener(new HttpListener(settings.admit, std::move(serve)));
  for (const HttpListenAddress& listen : settings.listen) {
    tcp::endpoint endpoint = Endpoint(listen);
    tcp::acceptor acceptor(listener->strand_);
    boost::system::error_code failure;
    acceptor.open(endpoint.protocol(), failure);
    // An IPv6 address stands for itself alone; "::" does not take IPv4 too.
    if (!failure && endpoint.address().is_v6())
      acceptor.set_option(asio::ip::v6_only(true), failure);
    if (!failure) acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
#ifdef IP_FREEBIND
    // An address the host does not have yet, as while the network comes up at
    // boot, is served once it has it, like the console's.
    if (!failure) acceptor.set_option(FreeBind(true), failure);
#endif
    if (!failure) acceptor.bind(endpoint, failure);
    if (!failure) acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
      std::string where = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                     : endpoint.address().to_string();
      *error = "cannot listen on " + where + ":" + std::to_string(listen.port) + ": " +
               failure.message();
      return nullptr;
    }
    listener->acceptors_.push_back(std::move(acceptor));
    listener->retryTimers_.push_back(std::make_unique<asio::steady_timer>(listener->strand_));
  }
  for (size_t i = 0; i < listener->acceptors_.size(); ++i) listener->Accept(i);
  for (int i = 0; i < kThreads; ++i)
    listener->threads_.emplace_back([context = &listener->context_] { context->run(); });
  return listener;
}

HttpListener::~HttpListener() {
  {
    std::lock_guard lock(slots_->mutex);
    slots_->resume = nullptr;
  }
  context_.stop();
  for (std::thread& thread : threads_) thread.join();
  // The context goes last and takes the connections' handlers, and so their sockets, with it.
  acceptors_.clear();
  retryTimers_.clear();
}

void HttpListener::Accept(size_t acceptor) {
  if (!slots_->Take(acceptor)) return;
  // Each connection on a strand of its own, so its timeout never closes it
  // while another thread reads or writes it.
  acceptors_[acceptor].async_accept(
      asio::make_strand(context_),
      [this, acceptor](boost::system::error_code failure, tcp::socket socket) {
        Accepted(acceptor, failure, std::move(socket));
      });
}

void HttpListener::Accepted(size_t acceptor, boost::system::error_code failure,
                            tcp::socket socket) {
  if (failure == asio::error::operation_aborted) {
    slots_->Release();
    return;
  }
  boost::system::error_code unknown;
  tcp::endpoint peer = socket.remote_endpoint(unknown);
  HttpAddress address = PeerAddress(peer);
  if (!failure && !unknown && admit_ && admit_(address) && slots_->TakeForPeer(address)) {
    std::shared_ptr<Slots> slots = slots_;
    serve_(std::move(socket), std::make_shared<ConnectionSlot>([slots, address] {
             slots->ReleaseForPeer(address);
             slots->Release();
           }));
  } else {
    socket.close(unknown);
    slots_->Release();
  }
  if (!failure) {
    Accept(acceptor);
    return;
  }
  // Out of descriptors or the like: try again shortly rather than spin.
  asio::steady_timer& timer = *retryTimers_[acceptor];
  timer.expires_after(std::chrono::milliseconds(200));
  timer.async_wait([this, acceptor](boost::system::error_code cancelled) {
    if (!cancelled) Accept(acceptor);
  });
}

}  // namespace platform::http
