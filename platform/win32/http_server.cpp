/*
 * Starts the Windows HTTP server with plain connections only, serving the given handler through a
 * shared pages object.
 */
#include "platform/http_server.h"

#include "http_server/http_listener.h"
#include "http_server/http_session.h"

namespace platform {

Result<std::unique_ptr<HttpServer>> CreateHttpServer(const HttpSettings& settings,
                                                     HttpHandler handler) {
  // Never serve plain text where TLS or passwords were asked for.
  if (!settings.webConfigPath.empty())
    return {Failure::kUnusable, "a web configuration (TLS, users) is not supported on Windows"};
  auto pages = std::make_shared<http::HttpPages>();
  pages->handler = std::move(handler);
  std::string error;
  std::unique_ptr<HttpServer> listener =
      http::HttpListener::Start(settings, http::PlainConnections(pages), &error);
  // On failure Start leaves its reason in error, which is passed on as a system failure.
  if (!listener) return {Failure::kSystem, error};
  return listener;
}

}  // namespace platform
