/*
 * Records each request, refused or not, before answering through reply.
 */
#include "fake_http_client.h"

namespace platform {

Result<HttpResponse> FakeHttpClient::Get(const HttpGet& request) {
  requests.push_back(request);
  if (!reply) return {Failure::kSystem, "cannot connect: Connection refused"};
  return reply(request);
}

}  // namespace platform
