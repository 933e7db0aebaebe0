#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace platform {

// A GET of plain HTTP: host a name or an address (an IPv6 one without
// brackets), target the path with its query.
struct HttpGet {
  std::string host;
  uint16_t port = 80;
  std::string target;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The response; else kSystem when the host cannot be reached or a step took
  // longer than the client allows, kUnusable for a body over its limit or a
  // reply that is not HTTP, each with the reason.
  virtual Result<HttpResponse> Get(const HttpGet& request) = 0;
};

// Each connect, send and read bounded by the timeout; bodies by the size.
std::unique_ptr<HttpClient> CreateHttpClient(int64_t timeoutMilliseconds, size_t maxBodyBytes);

}  // namespace platform
