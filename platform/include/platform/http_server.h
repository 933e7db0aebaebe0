#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// One request as the agent's pages see it; the server has bounded it already.
struct HttpRequest {
  std::string path;                          // decoded, without the query
  std::map<std::string, std::string> query;  // decoded; the first of a repeated name
  std::string accept;                        // the Accept header; empty when there is none
};

struct HttpReply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string contentSecurityPolicy = {};  // the header's value; empty: no such header
};

// An IP address as 16 bytes, an IPv4 address in its IPv4-mapped IPv6 form.
using HttpAddress = std::array<uint8_t, 16>;

struct HttpListenAddress {
  HttpAddress address;
  uint16_t port;
};

// Where the endpoint listens, whom it admits and how it is secured.
struct HttpSettings {
  std::vector<HttpListenAddress> listen;  // none: the endpoint is off
  // Asked for every new connection before a byte is read; a peer it refuses is
  // closed. None admits nobody.
  std::function<bool(const HttpAddress& peer)> admit;
  // Told of each request whose name and password were refused; may be none.
  std::function<void(const HttpAddress& peer)> loginRefused;
  // Linux: the web configuration file (TLS certificate and key, users with
  // bcrypt hashes); empty: plain HTTP for everyone admitted.
  std::string webConfigPath;
};

// Called on the server's own threads, several at once: it must not block for long.
using HttpHandler = std::function<HttpReply(const HttpRequest& request)>;

// The running endpoint: it serves GET and HEAD on threads of its own, a bounded
// number of connections at a time, each bounded in size and time. Destroying it
// stops it and joins its threads.
class HttpServer {
 public:
  virtual ~HttpServer() = default;
};

// Listening on every address when it returns. Fails when an address cannot be
// listened on or the web configuration cannot be used.
Result<std::unique_ptr<HttpServer>> CreateHttpServer(const HttpSettings& settings,
                                                     HttpHandler handler);

}  // namespace platform
