#pragma once

#include <functional>
#include <vector>

#include "platform/http_client.h"

namespace platform {

// Replies as the test scripts them, keeping each request.
class FakeHttpClient final : public HttpClient {
 public:
  // None refuses every request, as a host that listens on no port.
  std::function<Result<HttpResponse>(const HttpGet& request)> reply;
  std::vector<HttpGet> requests;

  Result<HttpResponse> Get(const HttpGet& request) override;
};

}  // namespace platform
