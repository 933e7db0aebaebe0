/*
 * Loads QuorvelHttp.so with dlopen once OpenTrusted has accepted the file, looks up its one entry
 * symbol, and keeps the table only when its abiVersion matches the agent's. HttpModule::Start
 * builds a ModuleServer that holds a shared_ptr to the module, so the library stays loaded while
 * any server made from it exists. ModuleServer turns the settings into the C listen array and
 * hands the module a QuorvelHttpHost whose context is itself. Each callback from the module's
 * threads is turned back into the C++ admit, loginRefused and handler functions, and every
 * exception is caught so none crosses the C boundary.
 */
#include "http_loader/http_module_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "io/trusted_path.h"

namespace platform::posix {

namespace {

// Holds what the module's threads call back into; lives as long as the server.
class ModuleServer final : public HttpServer {
 public:
  // module_ keeps the library mapped for as long as stop and the callbacks may run its code; admit
  // and loginRefused are copied because the module calls them long after Start has returned.
  ModuleServer(std::shared_ptr<HttpModule> module, const QuorvelHttpModule* table,
               const HttpSettings& settings, HttpHandler handler)
      : module_(std::move(module)),
        table_(table),
        admit_(settings.admit),
        loginRefused_(settings.loginRefused),
        handler_(std::move(handler)) {}
  // Per the ABI, stop closes every connection and joins the module's threads, so no callback can
  // reach this object afterwards; only then are the members destroyed, module_ last among those
  // that matter.
  ~ModuleServer() override {
    if (server_) table_->stop(server_);
  }

  bool Start(const HttpSettings& settings, std::string* error) {
    std::vector<QuorvelHttpListen> listen;
    // Each address crosses as 16 raw bytes plus its port, the only shape the C side knows.
    for (const HttpListenAddress& address : settings.listen) {
      QuorvelHttpListen plain{};
      std::memcpy(plain.address, address.address.data(), sizeof plain.address);
      plain.port = address.port;
      listen.push_back(plain);
    }
    // The context is this object, which the ABI needs valid until stop: it is, since the
    // destructor calls stop first.
    QuorvelHttpHost host{this, Admit, Serve, LoginRefused};
    // Starts empty, so a module that fails without writing a reason gets the fallback text below.
    char reason[512] = "";
    // The path goes with its length and no terminator; an empty one means plain HTTP with no
    // users.
    server_ = table_->start(listen.data(), listen.size(), settings.webConfigPath.data(),
                            settings.webConfigPath.size(), &host, reason, sizeof reason);
    if (!server_) *error = reason[0] ? reason : "the HTTP module did not start";
    return server_ != nullptr;
  }

 private:
  // Any failure refuses rather than admits: with no admit function set, or one that throws, the
  // answer is 0.
  static int Admit(void* context, const uint8_t* peer) {
    auto* self = static_cast<ModuleServer*>(context);
    try {
      HttpAddress address;
      // The peer is 16 bytes, the IPv6 form used in QuorvelHttpListen.
      std::memcpy(address.data(), peer, address.size());
      return self->admit_ && self->admit_(address) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

  static void LoginRefused(void* context, const uint8_t* peer) {
    auto* self = static_cast<ModuleServer*>(context);
    try {
      HttpAddress address;
      std::memcpy(address.data(), peer, address.size());
      // Only a notice to the agent; anything it throws is dropped, since nothing may cross back
      // into the module.
      if (self->loginRefused_) self->loginRefused_(address);
    } catch (...) {
    }
  }

  static void Serve(void* context, const QuorvelHttpRequest* plain, QuorvelHttpReply reply,
                    void* replyContext) {
    auto* self = static_cast<ModuleServer*>(context);
    HttpReply answer;
    try {
      HttpRequest request;
      // Everything is copied, because the plain request is valid only during this call.
      request.path.assign(plain->path, plain->pathLength);
      for (size_t i = 0; i < plain->queryCount; ++i) {
        const QuorvelHttpQueryItem& item = plain->query[i];
        request.query.emplace(std::string(item.name, item.nameLength),
                              std::string(item.value, item.valueLength));
      }
      request.accept.assign(plain->accept, plain->acceptLength);
      answer = self->handler_(request);
    } catch (...) {
      // Any exception, from copying or from the handler, becomes a plain 500, so reply is still
      // called exactly once, as the ABI requires.
      answer = HttpReply{500, "text/plain; charset=utf-8", "500 Internal Server Error\n"};
    }
    // The pointers point into answer, which lives until this function returns; the module copies
    // them before then.
    reply(replyContext, answer.status, answer.contentType.data(), answer.contentType.size(),
          answer.body.data(), answer.body.size(), answer.contentSecurityPolicy.data(),
          answer.contentSecurityPolicy.size());
  }

  const std::shared_ptr<HttpModule> module_;
  const QuorvelHttpModule* const table_;
  const std::function<bool(const HttpAddress&)> admit_;
  const std::function<void(const HttpAddress&)> loginRefused_;
  const HttpHandler handler_;
  // Null until start succeeds; the destructor stops only a server that was started.
  void* server_ = nullptr;
};

}  // namespace

Result<std::shared_ptr<HttpModule>> HttpModule::Load(const std::string& path) {
  // In folders only root or the agent's user may change, the file checked
  // stays the file that dlopen loads by its name.
  std::string why;
  // The descriptor serves only the check and closes at the end of this statement.
  if (!OpenTrusted(path, why).valid()) return {Failure::kUnusable, "the HTTP module " + why};
  // RTLD_NOW resolves every symbol here, so a library with a missing one fails now rather than at
  // its first call; RTLD_LOCAL keeps its symbols away from libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    return {Failure::kUnusable,
            "cannot load the HTTP module " + path + ": " + (reason ? reason : "unknown failure")};
  }
  auto entry = reinterpret_cast<QuorvelHttpModuleEntry>(dlsym(library, QUORVEL_HTTP_MODULE_ENTRY));
  // A missing entry symbol leaves table null, reported below as not a Quorvel HTTP module.
  const QuorvelHttpModule* table = entry ? entry() : nullptr;
  std::string error;
  if (!table) {
    error = "the HTTP module " + path + " is not a Quorvel HTTP module";
  } else if (table->abiVersion != QUORVEL_HTTP_MODULE_ABI_VERSION) {
    error = "the HTTP module " + path + " has interface version " +
            std::to_string(table->abiVersion) + ", this agent needs version " +
            std::to_string(QUORVEL_HTTP_MODULE_ABI_VERSION) +
            ": install the module that came with this agent";
  } else {
    // The constructor is private, hence new in place of make_shared.
    return std::shared_ptr<HttpModule>(new HttpModule(library, table));
  }
  // Both failures unload the library before reporting.
  dlclose(library);
  return {Failure::kUnusable, error};
}

// Runs when the last shared_ptr goes, so after every ModuleServer from this module has been
// destroyed.
HttpModule::~HttpModule() { dlclose(library_); }

Result<std::unique_ptr<HttpServer>> HttpModule::Start(const HttpSettings& settings,
                                                      HttpHandler handler) {
  // shared_from_this needs the module owned by a shared_ptr, which Load guarantees.
  auto server =
      std::make_unique<ModuleServer>(shared_from_this(), table_, settings, std::move(handler));
  std::string error;
  // On failure the server is destroyed here; server_ is null, so its destructor calls no stop.
  if (!server->Start(settings, &error)) return {Failure::kSystem, error};
  return std::unique_ptr<HttpServer>(std::move(server));
}

}  // namespace platform::posix
