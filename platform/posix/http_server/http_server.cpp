/*
 * Builds the HTTP endpoint. When a web configuration path is given, it reads the file; users there
 * bring a BasicAuthenticator, and a certificate brings a TLS context. An HttpListener then serves
 * plain or TLS connections over one shared HttpPages. With an authenticator the listener is
 * wrapped in SecuredServer, whose destructor stops the authenticator before releasing the
 * listener. A TLS connection first completes its handshake on its stream's executor, bounded by
 * the request timeout, and only then becomes an HttpSession.
 */
#include "http_server/http_server.h"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "http_server/basic_auth.h"
#include "http_server/http_listener.h"
#include "http_server/http_session.h"
#include "http_server/web_config.h"

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::shared_ptr<asio::ssl::context> TlsContext(const posix::WebConfig& config, std::string* error) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code failure;
  // SSLv2, SSLv3, TLS 1.0 and 1.1 are refused; a failure to set options skips the certificate and
  // is reported as a certificate error.
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       failure);
  if (!failure) context->use_certificate_chain(asio::buffer(config.certificate), failure);
  if (failure) {
    *error = "the TLS certificate cannot be used: " + failure.message();
    return nullptr;
  }
  context->use_private_key(asio::buffer(config.key), asio::ssl::context::pem, failure);
  if (failure) {
    *error = "the TLS key cannot be used: " + failure.message();
    return nullptr;
  }
  return context;
}

// Connections served over TLS once their handshake, bounded in time, is done.
http::ConnectionServer TlsConnections(std::shared_ptr<asio::ssl::context> tls,
                                      std::shared_ptr<const http::HttpPages> pages) {
  // Every accepted socket gets its own TLS stream over the one shared context.
  return [tls, pages](asio::ip::tcp::socket socket, std::shared_ptr<http::ConnectionSlot> slot) {
    auto stream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), *tls);
    // Until it has shaken hands it waits for its request, and may be closed for another.
    slot->AwaitingRequest(
        [weak = std::weak_ptr<TlsStream>(stream), executor = stream->get_executor()] {
          // Posted to the stream's executor, so the close runs there, not on whichever thread asks
          // for it.
          asio::post(executor, [weak] {
            if (auto stream = weak.lock()) beast::get_lowest_layer(*stream).close();
          });
        });
    // On the connection's strand, as the timeout that closes it.
    asio::dispatch(stream->get_executor(), [stream, tls, pages, slot = std::move(slot)]() mutable {
      // The timer bounds the handshake: when it fires the socket closes and the handshake fails.
      beast::get_lowest_layer(*stream).expires_after(pages->timeouts.request);
      stream->async_handshake(
          asio::ssl::stream_base::server,
          [stream, tls, pages, slot = std::move(slot)](boost::system::error_code failure) mutable {
            if (failure) return;  // not TLS, or too slow: the socket closes with the stream
            // The stream moves into the session, which takes the slot with it.
            std::make_shared<http::HttpSession<TlsStream>>(std::move(*stream), pages,
                                                           std::move(slot))
                ->Start();
          });
    });
  };
}

// The listener, and the checking thread of its logins, which stops first: its
// waiting checks are answered while the connections can still take it.
class SecuredServer final : public HttpServer {
 public:
  SecuredServer(std::shared_ptr<posix::BasicAuthenticator> authenticator,
                std::unique_ptr<HttpServer> listener)
      : authenticator_(std::move(authenticator)), listener_(std::move(listener)) {}
  ~SecuredServer() override {
    // Waiting checks are answered kBusy while the listener's connections can still deliver the
    // answer; then the listener closes.
    authenticator_->Stop();
    listener_.reset();
  }

 private:
  // Shared, because the authorize function in the pages holds it too.
  const std::shared_ptr<posix::BasicAuthenticator> authenticator_;
  std::unique_ptr<HttpServer> listener_;
};

}  // namespace

namespace posix {

Result<std::unique_ptr<HttpServer>> StartHttpServer(const HttpSettings& settings,
                                                    HttpHandler handler,
                                                    http::HttpTimeouts timeouts) {
  // One set of pages, shared by every connection.
  auto pages = std::make_shared<http::HttpPages>();
  pages->handler = std::move(handler);
  pages->loginRefused = settings.loginRefused;
  pages->timeouts = timeouts;
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<BasicAuthenticator> authenticator;
  std::string why;
  if (!settings.webConfigPath.empty()) {
    // ReadWebConfig is told whether the agent runs with effective uid 0.
    std::optional<WebConfig> config = ReadWebConfig(settings.webConfigPath, geteuid() == 0, &why);
    if (!config) return {Failure::kUnusable, why};
    // With no users no authorize function is set, so no login is asked for.
    if (!config->users.empty()) {
      authenticator = std::make_shared<BasicAuthenticator>(std::move(config->users));
      pages->authorize = [authenticator](std::string_view authorization,
                                         BasicAuthenticator::Done done) {
        authenticator->Check(authorization, std::move(done));
      };
    }
    // With no certificate the endpoint stays plain HTTP, even when it has users.
    if (!config->certificate.empty() && !(tls = TlsContext(*config, &why)))
      return {Failure::kUnusable, why};
  }
  http::ConnectionServer serve = tls ? TlsConnections(tls, pages) : http::PlainConnections(pages);
  std::unique_ptr<HttpServer> listener =
      http::HttpListener::Start(settings, std::move(serve), &why);
  // The authenticator made above is destroyed here; its destructor stops and joins its thread.
  if (!listener) return {Failure::kSystem, why};
  // Without users the bare listener is all there is to stop.
  if (!authenticator) return listener;
  return std::unique_ptr<HttpServer>(
      std::make_unique<SecuredServer>(std::move(authenticator), std::move(listener)));
}

}  // namespace posix

}  // namespace platform
