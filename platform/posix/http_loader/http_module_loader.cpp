#include "http_loader/http_module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "io/unique_fd.h"

namespace platform::posix {

namespace {

// What makes a file unsafe to load into a root service; empty when it is safe.
std::string Unsafe(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  if (status.st_uid != 0 && status.st_uid != geteuid())
    return "is owned by uid " + std::to_string(status.st_uid) + ", not by root or the agent's user";
  bool group = (status.st_mode & S_IWGRP) != 0;
  bool others = (status.st_mode & S_IWOTH) != 0;
  if (group && others) return "is writable by its group and by others";
  if (group) return "is writable by its group";
  if (others) return "is writable by others";
  return {};
}

// Whether the library is mapped from the file with the device and inode given.
bool MappedFrom(void* library, const struct stat& file) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
  auto address = reinterpret_cast<uintptr_t>(map->l_ld);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &start, &end,
                    &major, &minor, &inode) != 5)
      continue;
    if (address >= start && address < end)
      return makedev(major, minor) == file.st_dev && inode == file.st_ino;
  }
  return false;
}

// dlopen through the descriptor, so the file checked is the file loaded. A
// library loaded before under the same /proc/self/fd name would be handed back
// instead: then the descriptor moves to a number not used that way yet.
void* OpenChecked(UniqueFd file, const struct stat& status, const std::string& path,
                  std::string* error) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string opened = "/proc/self/fd/" + std::to_string(file.get());
    void* library = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* reason = dlerror();
      *error = "cannot load the HTTP module " + path + ": " + (reason ? reason : "unknown failure");
      return nullptr;
    }
    if (MappedFrom(library, status)) return library;
    dlclose(library);
    UniqueFd moved(fcntl(file.get(), F_DUPFD_CLOEXEC, file.get() + 1));
    if (!moved.valid()) break;
    file = std::move(moved);
  }
  *error = "cannot load the HTTP module " + path + ": other libraries hold its descriptor's name";
  return nullptr;
}

// Holds what the module's threads call back into; lives as long as the server.
class ModuleServer final : public HttpServer {
 public:
  ModuleServer(std::shared_ptr<HttpModule> module, const QuorvelHttpModule* table,
               std::function<bool(const HttpAddress&)> admit, HttpHandler handler)
      : module_(std::move(module)),
        table_(table),
        admit_(std::move(admit)),
        handler_(std::move(handler)) {}
  ~ModuleServer() override {
    if (server_) table_->stop(server_);
  }

  bool Start(const HttpSettings& settings, std::string* error) {
    std::vector<QuorvelHttpListen> listen;
    for (const HttpListenAddress& address : settings.listen) {
      QuorvelHttpListen plain{};
      std::memcpy(plain.address, address.address.data(), sizeof plain.address);
      plain.port = address.port;
      listen.push_back(plain);
    }
    QuorvelHttpHost host{this, Admit, Serve};
    char reason[512] = "";
    server_ = table_->start(listen.data(), listen.size(), settings.webConfigPath.data(),
                            settings.webConfigPath.size(), &host, reason, sizeof reason);
    if (!server_) *error = reason[0] ? reason : "the HTTP module did not start";
    return server_ != nullptr;
  }

 private:
  static int Admit(void* context, const uint8_t* peer) {
    auto* self = static_cast<ModuleServer*>(context);
    try {
      HttpAddress address;
      std::memcpy(address.data(), peer, address.size());
      return self->admit_ && self->admit_(address) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

  static void Serve(void* context, const QuorvelHttpRequest* plain, QuorvelHttpReply reply,
                    void* replyContext) {
    auto* self = static_cast<ModuleServer*>(context);
    HttpReply answer;
    try {
      HttpRequest request;
      request.path.assign(plain->path, plain->pathLength);
      for (size_t i = 0; i < plain->queryCount; ++i) {
        const QuorvelHttpQueryItem& item = plain->query[i];
        request.query.emplace(std::string(item.name, item.nameLength),
                              std::string(item.value, item.valueLength));
      }
      request.accept.assign(plain->accept, plain->acceptLength);
      answer = self->handler_(request);
    } catch (...) {
      answer = HttpReply{500, "text/plain; charset=utf-8", "500 Internal Server Error\n"};
    }
    reply(replyContext, answer.status, answer.contentType.data(), answer.contentType.size(),
          answer.body.data(), answer.body.size());
  }

  const std::shared_ptr<HttpModule> module_;
  const QuorvelHttpModule* const table_;
  const std::function<bool(const HttpAddress&)> admit_;
  const HttpHandler handler_;
  void* server_ = nullptr;
};

}  // namespace

std::shared_ptr<HttpModule> HttpModule::Load(const std::string& path, std::string* error) {
  // The descriptor checked is the file loaded: no swap between the check and dlopen.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    int failure = errno;
    if (failure == ENOENT)
      *error = "the HTTP module " + path + " is missing";
    else if (failure == ELOOP)
      *error = "the HTTP module " + path + " is a symbolic link";
    else
      *error = "cannot open the HTTP module " + path + ": " + std::strerror(failure);
    return nullptr;
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    *error = "cannot examine the HTTP module " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (std::string unsafe = Unsafe(status); !unsafe.empty()) {
    *error = "the HTTP module " + path + " " + unsafe;
    return nullptr;
  }
  void* library = OpenChecked(std::move(file), status, path, error);
  if (!library) return nullptr;
  auto entry = reinterpret_cast<QuorvelHttpModuleEntry>(dlsym(library, QUORVEL_HTTP_MODULE_ENTRY));
  const QuorvelHttpModule* table = entry ? entry() : nullptr;
  if (!table) {
    *error = "the HTTP module " + path + " is not a Quorvel HTTP module";
  } else if (table->abiVersion != QUORVEL_HTTP_MODULE_ABI_VERSION) {
    *error = "the HTTP module " + path + " has interface version " +
             std::to_string(table->abiVersion) + ", this agent needs version " +
             std::to_string(QUORVEL_HTTP_MODULE_ABI_VERSION) +
             ": install the module that came with this agent";
  } else {
    return std::shared_ptr<HttpModule>(new HttpModule(library, table));
  }
  dlclose(library);
  return nullptr;
}

HttpModule::~HttpModule() { dlclose(library_); }

std::unique_ptr<HttpServer> HttpModule::Start(const HttpSettings& settings, HttpHandler handler,
                                              std::string* error) {
  auto server = std::make_unique<ModuleServer>(shared_from_this(), table_, settings.admit,
                                               std::move(handler));
  if (!server->Start(settings, error)) return nullptr;
  return server;
}

}  // namespace platform::posix
