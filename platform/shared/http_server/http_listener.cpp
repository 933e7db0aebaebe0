#include "http_server/http_listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "http_server/http_limits.h"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

#ifdef IP_FREEBIND
using FreeBind = asio::detail::socket_option::boolean<IPPROTO_IP, IP_FREEBIND>;
#endif

tcp::endpoint Endpoint(const HttpListenAddress& listen) {
  asio::ip::address_v6 address(listen.address);
  if (address.is_v4_mapped())
    return {asio::ip::make_address_v4(asio::ip::v4_mapped, address), listen.port};
  return {address, listen.port};
}

}  // namespace

HttpAddress PeerAddress(const tcp::endpoint& peer) {
  asio::ip::address address = peer.address();
  if (address.is_v4())
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

HttpListener::HttpListener(std::function<bool(const HttpAddress&)> admit, ConnectionServer serve)
    : strand_(asio::make_strand(context_)),
      admit_(std::move(admit)),
      serve_(std::move(serve)),
      table_(std::make_shared<ConnectionTable>(kConnectionLimit, kPeerConnectionLimit)) {
  table_->SetResume(
      [this](size_t acceptor) { asio::post(strand_, [this, acceptor] { Accept(acceptor); }); });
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
  table_->SetResume(nullptr);
  context_.stop();
  for (std::thread& thread : threads_) thread.join();
  // The context goes last and takes the connections' handlers, and so their sockets, with it.
  acceptors_.clear();
  retryTimers_.clear();
}

void HttpListener::Accept(size_t acceptor) {
  if (!table_->Reserve(acceptor)) return;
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
    table_->Unreserve();
    return;
  }
  boost::system::error_code unknown;
  tcp::endpoint peer = socket.remote_endpoint(unknown);
  HttpAddress address = PeerAddress(peer);
  if (!failure && !unknown && admit_ && admit_(address)) {
    if (std::shared_ptr<ConnectionSlot> slot = table_->Admit(address))
      serve_(std::move(socket), std::move(slot));
    else
      socket.close(unknown);
  } else {
    socket.close(unknown);
    table_->Unreserve();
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
