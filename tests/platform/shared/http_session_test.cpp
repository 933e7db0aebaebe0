// Requests as a client or a proxy in front may send them, against the
// endpoint's own parsing and answers.
#include "http_server/http_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "http_server/http_listener.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

class HttpSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // A port the system has just handed out, for the endpoint to take.
    tcp::acceptor probe(io_, {asio::ip::address_v4::loopback(), 0});
    port_ = probe.local_endpoint().port();
    probe.close();
    platform::HttpSettings settings;
    settings.listen.push_back({{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, port_});
    settings.admit = [](const platform::HttpAddress&) { return true; };
    auto pages = std::make_shared<platform::http::HttpPages>();
    pages->handler = [](const platform::HttpRequest& request) {
      return platform::HttpReply{200, "text/plain", "page " + request.path + "\n"};
    };
    std::string error;
    server_ = platform::http::HttpListener::Start(settings, platform::http::PlainConnections(pages),
                                                  &error);
    ASSERT_NE(server_, nullptr) << error;
  }

  // The endpoint's answer to `request`, and "[kept]" when the connection
  // then serves another request, "[closed]" when it does not.
  std::string Exchange(const std::string& request) {
    tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    std::string answer;
    boost::system::error_code failure;
    // The endpoint may answer, and end the connection, before all is sent.
    asio::write(socket, asio::buffer(request), failure);
    size_t header = asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n", failure);
    if (failure) return answer + "[closed]";
    size_t length = 0;
    if (size_t at = answer.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(answer.substr(at + 16));
    if (answer.size() < header + length)
      asio::read(socket, asio::dynamic_buffer(answer),
                 asio::transfer_exactly(header + length - answer.size()), failure);
    answer.resize(std::min(answer.size(), header + length));
    std::string next;
    asio::write(socket, asio::buffer(std::string("GET /next HTTP/1.1\r\nHost: t\r\n\r\n")),
                failure);
    if (!failure) asio::read_until(socket, asio::dynamic_buffer(next), "page /next", failure);
    return answer + (failure ? "[closed]" : "[kept]");
  }

  asio::io_context io_;
  uint16_t port_ = 0;
  std::unique_ptr<platform::http::HttpListener> server_;
};

TEST_F(HttpSessionTest, AnswersEachRequestAsItsVersionAndFramingAllow) {
  struct Case {
    const char* name;
    std::string request;
    std::string statusLine;
    bool kept;           // the connection stays for another request
    const char* header;  // a header the answer must carry; "" for none
  } cases[] = {
      {"HTTP/1.1", "GET /a HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 OK", true, ""},
      {"HTTP/1.1 asking to close", "GET /a HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK", false, "Connection: close"},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false, ""},
      {"HTTP/1.0 keeping its connection", "GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "HTTP/1.0 200 OK", true, "Connection: keep-alive"},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false, ""},
      {"chunked", "GET /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false, ""},
      // A proxy in front would take what follows as this request's body.
      {"a coding not ending in chunked",
       "GET /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n"
       "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false, ""},
      {"a body", "GET /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", false, ""},
      {"a method no page takes", "POST /a HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", false, "Allow: GET, HEAD"},
      {"a header of 100 KB",
       "GET /a HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", false, ""},
      {"a target of 9 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 414 URI Too Long", false, ""},
  };
  for (const Case& c : cases) {
    std::string answer = Exchange(c.request);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << c.name;
    EXPECT_EQ(answer.ends_with("[kept]"), c.kept) << c.name << ":\n" << answer;
    if (*c.header) {
      EXPECT_NE(answer.find(c.header), std::string::npos) << c.name << ":\n" << answer;
    }
    EXPECT_EQ(answer.find("smuggled"), std::string::npos) << c.name;
  }
}

}  // namespace
