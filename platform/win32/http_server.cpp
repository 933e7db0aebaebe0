#include "platform/http_server.h"

#include "http_server/http_listener.h"
#include "http_server/http_session.h"

namespace platform {

std::unique_ptr<HttpServer> CreateHttpServer(const HttpSettings& settings, HttpHandler handler,
                                             std::string* error) {
  // Never serve plain text where TLS or passwords were asked for.
  if (!settings.webConfigPath.empty()) {
    *error = "a web configuration (TLS, users) is not supported on Windows";
    return nullptr;
  }
  auto pages = std::make_shared<http::HttpPages>();
  pages->handler = std::move(handler);
  return http::HttpListener::Start(settings, http::PlainConnections(pages), error);
}

}  // namespace platform
