#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server/connection_table.h"
#include "platform/http_server.h"

namespace platform::http {

// The peer as the endpoint's settings see it.
HttpAddress PeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// Serves one admitted connection on the listener's threads; it keeps the slot
// until the connection is closed. The socket comes on a strand of its own, and
// every handler that touches the connection, its timers' included, must run on
// that strand: two threads run the handlers.
using ConnectionServer =
    std::function<void(boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionSlot> slot)>;

// Accepts on every address, admits peers before reading a byte, and hands the
// server the connections its table has room for; while every connection is
// busy with a request it stops accepting. Destroying it stops and joins its
// threads and closes every connection.
class HttpListener final : public HttpServer {
 public:
  // Null and *error when an address cannot be listened on.
  static std::unique_ptr<HttpListener> Start(const HttpSettings& settings, ConnectionServer serve,
                                             std::string* error);
  ~HttpListener() override;

  boost::asio::io_context& context() { return context_; }

 private:
  HttpListener(std::function<bool(const HttpAddress&)> admit, ConnectionServer serve);
  void Accept(size_t acceptor);
  void Accepted(size_t acceptor, boost::system::error_code error,
                boost::asio::ip::tcp::socket socket);

  boost::asio::io_context context_;
  // The acceptors' and their retry timers'.
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  const std::function<bool(const HttpAddress&)> admit_;
  const ConnectionServer serve_;
  std::vector<boost::asio::ip::tcp::acceptor> acceptors_;
  std::vector<std::unique_ptr<boost::asio::steady_timer>> retryTimers_;
  std::shared_ptr<ConnectionTable> table_;
  std::vector<std::thread> threads_;
};

}  // namespace platform::http
