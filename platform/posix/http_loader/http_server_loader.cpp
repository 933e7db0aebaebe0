#include "http_loader/http_module_loader.h"
#include "platform/http_server.h"
#include "platform/program_files.h"

namespace platform {

// The endpoint's code and its TLS, YAML and crypt libraries load only when
// the endpoint is on, which keeps the idle agent small.
Result<std::unique_ptr<HttpServer>> CreateHttpServer(const HttpSettings& settings,
                                                     HttpHandler handler) {
  Result<std::shared_ptr<posix::HttpModule>> module =
      posix::HttpModule::Load(ProgramDirectory() + posix::kHttpModuleName);
  if (!module) return module.error();
  return (*module)->Start(settings, std::move(handler));
}

}  // namespace platform
