/*
 * Performs one HTTP/1.1 GET per call over a fresh TCP connection. Resolve, connect, write and read
 * are chained as asynchronous handlers on a local io_context, and io.run() returns once the chain
 * ends. An error in any handler records a Fault and stops the chain, so Get returns either that
 * fault or the parsed status and body.
 */
#include "platform/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One connection per request, on an io_context of its own.
class BeastHttpClient final : public HttpClient {
 public:
  BeastHttpClient(int64_t timeoutMilliseconds, size_t maxBodyBytes)
      : timeout_(timeoutMilliseconds), maxBodyBytes_(maxBodyBytes) {}

  Result<HttpResponse> Get(const HttpGet& request) override {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::request<http::empty_body> get(http::verb::get, request.target, 11);
    // A host holding ':' is taken as a literal IPv6 address and bracketed in the Host header; for
    // example, ::1 with port 8080 gives [::1]:8080.
    bool literalV6 = request.host.find(':') != std::string::npos;
    get.set(http::field::host, (literalV6 ? "[" + request.host + "]" : request.host) + ":" +
                                   std::to_string(request.port));
    get.set(http::field::accept, "application/json");
    get.set(http::field::connection, "close");
    http::response_parser<http::string_body> parser;
    // Past maxBodyBytes_ the read fails with body_limit, which failed reports as kUnusable.
    parser.body_limit(maxBodyBytes_);
    std::optional<Fault> fault;

    // Other parser errors mean the peer answered with something that is not HTTP, so they are
    // kUnusable. A closed stream or a cut-off message counts as kSystem with the step's name, as
    // socket and timeout errors do.
    auto failed = [&](const char* step, beast::error_code error) {
      if (error == http::error::body_limit) {
        fault = Fault{Failure::kUnusable,
                      "the reply's body is over " + std::to_string(maxBodyBytes_) + " bytes"};
      } else if (error.category() == http::make_error_code(http::error::bad_version).category() &&
                 error != http::error::end_of_stream && error != http::error::partial_message) {
        fault = Fault{Failure::kUnusable, "not an HTTP reply: " + error.message()};
      } else {
        fault = Fault{Failure::kSystem, std::string(step) + ": " + error.message()};
      }
    };
    auto read = [&](beast::error_code error, size_t) {
      if (error) failed("no reply", error);
    };
    auto sent = [&](beast::error_code error, size_t) {
      if (error) return failed("cannot send", error);
      // Connect, write and read each get the whole timeout anew; resolving has none.
      stream.expires_after(timeout_);
      http::async_read(stream, buffer, parser, read);
    };
    auto connected = [&](beast::error_code error, const tcp::endpoint&) {
      if (error) return failed("cannot connect", error);
      stream.expires_after(timeout_);
      http::async_write(stream, get, sent);
    };
    resolver.async_resolve(request.host, std::to_string(request.port),
                           [&](beast::error_code error, tcp::resolver::results_type addresses) {
                             if (error) return failed("cannot resolve the host", error);
                             stream.expires_after(timeout_);
                             stream.async_connect(addresses, connected);
                           });
    // Runs the handlers on this thread until none is pending; after a failure no handler starts
    // another step, so this returns.
    io.run();
    if (fault) return *fault;
    http::response<http::string_body> response = parser.release();
    return HttpResponse{static_cast<int>(response.result_int()), std::move(response.body())};
  }

 private:
  const std::chrono::milliseconds timeout_;
  const size_t maxBodyBytes_;
};

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(int64_t timeoutMilliseconds, size_t maxBodyBytes) {
  return std::make_unique<BeastHttpClient>(timeoutMilliseconds, maxBodyBytes);
}

}  // namespace platform
