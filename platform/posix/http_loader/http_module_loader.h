#pragma once

#include <memory>
#include <string>

#include "http_server/http_module_abi.h"
#include "platform/http_server.h"
#include "platform/result.h"

namespace platform::posix {

// QuorvelHttp.so, opened only once it has been found safe for a root service
// to run: a regular file, not a link, owned by root or the agent's user,
// writable by nobody else. It stays open while servers from it run.
class HttpModule : public std::enable_shared_from_this<HttpModule> {
 public:
  // Fails, in an admin's words, when the module is missing, unsafe, not
  // loadable or made for another version of the agent.
  static Result<std::shared_ptr<HttpModule>> Load(const std::string& path);
  ~HttpModule();
  HttpModule(const HttpModule&) = delete;
  HttpModule& operator=(const HttpModule&) = delete;

  // As platform::CreateHttpServer, served by the module.
  Result<std::unique_ptr<HttpServer>> Start(const HttpSettings& settings, HttpHandler handler);

 private:
  HttpModule(void* library, const QuorvelHttpModule* table) : library_(library), table_(table) {}

  void* const library_;
  const QuorvelHttpModule* const table_;
};

// The module's file name, beside the agent's program.
inline constexpr const char* kHttpModuleName = "QuorvelHttp.so";

}  // namespace platform::posix
