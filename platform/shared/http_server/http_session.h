#pragma once

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_server/http_limits.h"
#include "http_server/http_listener.h"
#include "http_server/http_target.h"
#include "http_server/login.h"
#include "platform/http_server.h"

namespace platform::http {

// What the endpoint answers with, shared by its connections.
struct HttpPages {
  HttpHandler handler;
  // Given the Authorization header's value ("" when none), it answers through
  // `done` once, on any thread. None lets every request in.
  std::function<void(std::string_view authorization, std::function<void(Login)> done)> authorize;
  // A peer gave a name and password that were refused.
  std::function<void(const HttpAddress& peer)> loginRefused;
  HttpTimeouts timeouts;
};

// One connection's requests, one after another, on a plain or TLS stream.
// Anything outside the limits gets its 4xx and the connection closed; a
// silent or slow peer is closed after the pages' timeouts, or sooner when
// its slot is wanted for another.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream stream, std::shared_ptr<const HttpPages> pages,
              std::shared_ptr<ConnectionSlot> slot)
      : stream_(std::move(stream)), pages_(std::move(pages)), slot_(std::move(slot)) {}

  // From any thread: the session runs on its stream's strand.
  void Start() {
    boost::asio::dispatch(this->stream_.get_executor(),
                          [self = this->shared_from_this()] { self->ReadHeader(); });
  }

 private:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void ReadHeader() {
    namespace http = boost::beast::http;
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(kHeaderLimit));
    version_ = 11;
    AwaitRequest();
    boost::beast::get_lowest_layer(stream_).expires_after(pages_->timeouts.request);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](boost::system::error_code failure,
                                                              size_t) { self->Read(failure); });
  }

  void Read(boost::system::error_code failure) {
    namespace http = boost::beast::http;
    slot_->RequestArrived();
    if (failure == http::error::header_limit) {
      // The parser takes the request line once it has ended: without it, the
      // line itself, its target, was too long.
      Fail(parser_->get().target().empty() ? 414 : 431);
      return;
    }
    if (failure &&
        (failure == http::error::end_of_stream || failure == http::error::partial_message ||
         failure.category() != http::make_error_code(http::error::bad_method).category())) {
      Close();  // gone, timed out or broken: nobody to answer
      return;
    }
    if (failure) {
      Fail(400);
      return;
    }
    const auto& header = parser_->get();
    version_ = header.version() == 10 ? 10 : 11;
    if (header.method() != http::verb::get && header.method() != http::verb::head) {
      Fail(405);
      return;
    }
    // No page takes a body, and a proxy in front must not read one where this
    // endpoint reads the next request.
    if (!parser_->is_done() || header.find(http::field::transfer_encoding) != header.end()) {
      Fail(400);
      return;
    }
    if (header.version() >= 11 && header.find(http::field::host) == header.end()) {
      Fail(400);
      return;
    }
    if (header.target().size() > kTargetLimit) {
      Fail(414);
      return;
    }
    if (!pages_->authorize) {
      Answer();
      return;
    }
    auto authorization = header.find(http::field::authorization);
    std::string_view text;
    if (authorization != header.end())
      text = std::string_view(authorization->value().data(), authorization->value().size());
    // Checking may take a while on another thread; the answer comes back here.
    pages_->authorize(
        text, [self = this->shared_from_this(), given = !text.empty()](Login login) mutable {
          auto executor = self->stream_.get_executor();
          boost::asio::dispatch(
              executor, [self = std::move(self), login, given] { self->Authorized(login, given); });
        });
  }

  void Authorized(Login login, bool given) {
    if (login == Login::kAllowed) {
      Answer();
      return;
    }
    if (login == Login::kRefused && given && pages_->loginRefused) {
      boost::system::error_code unknown;
      auto peer = boost::beast::get_lowest_layer(stream_).socket().remote_endpoint(unknown);
      if (!unknown) pages_->loginRefused(PeerAddress(peer));
    }
    Fail(login == Login::kBusy ? 503 : 401);
  }

  void Answer() {
    namespace http = boost::beast::http;
    const auto& header = parser_->get();
    HttpRequest request;
    if (!DecodeTarget(std::string_view(header.target().data(), header.target().size()), &request)) {
      Fail(400);
      return;
    }
    request.accept = std::string(header[http::field::accept]);
    HttpReply reply = pages_->handler(request);
    Send(reply.status, reply.contentType, std::move(reply.body), header.keep_alive(),
         header.method() == http::verb::head, reply.contentSecurityPolicy);
  }

  // A request the endpoint will not serve: its answer, then the connection closed.
  void Fail(int status) {
    std::string text = std::to_string(status) + " " +
                       std::string(boost::beast::http::obsolete_reason(
                           static_cast<boost::beast::http::status>(status))) +
                       "\n";
    Send(status, "text/plain; charset=utf-8", std::move(text), false, false);
  }

  // In the request's version, which says how its connection is kept.
  void Send(int status, const std::string& contentType, std::string body, bool keepAlive,
            bool headOnly, const std::string& contentSecurityPolicy = {}) {
    namespace http = boost::beast::http;
    auto response = std::make_shared<Response>(static_cast<http::status>(status), version_);
    response->set(http::field::server, "Quorvel");
    response->set(http::field::content_type, contentType);
    if (!contentSecurityPolicy.empty())
      response->set("Content-Security-Policy", contentSecurityPolicy);
    if (status == 405) response->set(http::field::allow, "GET, HEAD");
    if (status == 401) response->set(http::field::www_authenticate, "Basic realm=\"Quorvel\"");
    if (status == 503) response->set(http::field::retry_after, "1");
    response->content_length(body.size());
    if (!headOnly) response->body() = std::move(body);
    response->keep_alive(keepAlive);
    boost::beast::get_lowest_layer(stream_).expires_after(pages_->timeouts.reply);
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response, keepAlive](
                          boost::system::error_code failure, size_t) {
                        if (failure)
                          self->Close();
                        else if (keepAlive)
                          self->ReadHeader();
                        else
                          self->Linger();
                      });
  }

  // The reply is out, and the connection ends. Closed with bytes of the peer's
  // unread (the rest of a refused request), it would be reset, and the reset
  // may reach the peer before the reply does: so the end is told first, and
  // what the peer still sends is read and dropped until it closes too, or
  // for a moment at most. Meanwhile it may be closed for another.
  void Linger() {
    boost::system::error_code ignored;
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    AwaitRequest();
    lowest.expires_after(kLingerTimeout);
    Drain(0);
  }

  void Drain(size_t dropped) {
    boost::beast::get_lowest_layer(stream_).async_read_some(
        boost::asio::buffer(drained_),
        [self = this->shared_from_this(), dropped](boost::system::error_code failure, size_t got) {
          if (failure || dropped + got > kLingerLimit)
            self->Close();
          else
            self->Drain(dropped + got);
        });
  }

  // Waiting for the peer, the connection may be closed for another; on its strand.
  void AwaitRequest() {
    slot_->AwaitingRequest([weak = this->weak_from_this(), executor = stream_.get_executor()] {
      boost::asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->Close();
      });
    });
  }

  void Close() {
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(stream_).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  Stream stream_;
  const std::shared_ptr<const HttpPages> pages_;
  const std::shared_ptr<ConnectionSlot> slot_;
  // Roomier than the header limit, so the parser's limit is the one that answers.
  boost::beast::flat_buffer buffer_{2 * kHeaderLimit};
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  unsigned version_ = 11;           // of the request being answered
  std::array<char, 4096> drained_;  // what a closing peer still sends, dropped
};

}  // namespace platform::http

namespace platform::http {

// Connections served as plain HTTP.
inline ConnectionServer PlainConnections(std::shared_ptr<const HttpPages> pages) {
  return [pages](boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionSlot> slot) {
    std::make_shared<HttpSession<boost::beast::tcp_stream>>(
        boost::beast::tcp_stream(std::move(socket)), pages, std::move(slot))
        ->Start();
  };
}

}  // namespace platform::http
