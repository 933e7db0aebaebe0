#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http_server/http_limits.h"
#include "platform/http_server.h"

namespace platform::posix {

// The endpoint itself, inside QuorvelHttp.so (and the tests); the agent reaches
// it through the module's C table. `timeout` bounds each request and reply.
std::unique_ptr<HttpServer> StartHttpServer(const HttpSettings& settings, HttpHandler handler,
                                            std::string* error,
                                            std::chrono::milliseconds timeout = http::kIoTimeout);

}  // namespace platform::posix
