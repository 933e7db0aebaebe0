#pragma once

#include <map>
#include <string>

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
};

}  // namespace platform
