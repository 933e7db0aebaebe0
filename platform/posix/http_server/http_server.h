#pragma once

#include <memory>
#include <string>

#include "http_server/http_limits.h"
#include "platform/http_server.h"

namespace platform::posix {

// The endpoint itself, inside QuorvelHttp.so (and the tests); the agent reaches
// it through the module's C table.
Result<std::unique_ptr<HttpServer>> StartHttpServer(const HttpSettings& settings,
                                                    HttpHandler handler,
                                                    http::HttpTimeouts timeouts = {});

}  // namespace platform::posix
