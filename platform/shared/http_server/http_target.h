#pragma once

#include <string_view>

#include "platform/http_server.h"

namespace platform::http {

// Splits a request target ("/path?a=1&b=x%20y") into the request's decoded
// path and query: %XX and, in the query, '+' for a space. False for a target
// that is not an origin-form path or holds a malformed escape or a NUL.
bool DecodeTarget(std::string_view target, HttpRequest* request);

}  // namespace platform::http
