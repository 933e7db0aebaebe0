// QuorvelHttp.so's edge: the C table the agent loads, over the server.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "http_server/http_module_abi.h"
#include "http_server/http_server.h"

namespace {

using platform::HttpReply;
using platform::HttpRequest;

// Copies at most errorSize - 1 bytes and always ends with NUL: "abcdef" into 4 bytes gives "abc";
// a null buffer or zero size gets nothing.
void CopyError(const std::string& text, char* error, size_t errorSize) {
  if (!error || errorSize == 0) return;
  size_t length = std::min(text.size(), errorSize - 1);
  std::memcpy(error, text.data(), length);
  error[length] = '\0';
}

// The QuorvelHttpReply handed to the host: the host's pointers are valid only during serve, so
// everything is copied into the HttpReply at once.
void Collect(void* replyContext, int status, const char* contentType, size_t contentTypeLength,
             const char* body, size_t bodyLength, const char* policy, size_t policyLength) {
  auto* reply = static_cast<HttpReply*>(replyContext);
  // If a copy throws, the reply becomes a bare 500 rather than half-filled.
  try {
    reply->status = status;
    reply->contentType.assign(contentType, contentTypeLength);
    reply->body.assign(body, bodyLength);
    reply->contentSecurityPolicy.assign(policy, policyLength);
  } catch (...) {
    *reply = HttpReply{500, {}, {}};
  }
}

// The host's pages as the server's handler. A host that never replies gets a 500.
HttpReply Serve(const QuorvelHttpHost& host, const HttpRequest& request) {
  // The items point into request's strings, which outlive the serve call.
  std::vector<QuorvelHttpQueryItem> query;
  query.reserve(request.query.size());
  for (const auto& [name, value] : request.query)
    query.push_back({name.data(), name.size(), value.data(), value.size()});
  QuorvelHttpRequest plain{request.path.data(), request.path.size(),   query.data(),
                           query.size(),        request.accept.data(), request.accept.size()};
  // Preset to a 500, which is what the client gets if the host never calls Collect.
  HttpReply reply{500, "text/plain; charset=utf-8", "500 Internal Server Error\n"};
  host.serve(host.context, &plain, Collect, &reply);
  return reply;
}

void* Start(const QuorvelHttpListen* listen, size_t listenCount, const char* webConfigPath,
            size_t webConfigPathLength, const QuorvelHttpHost* host, char* error,
            size_t errorSize) {
  try {
    platform::HttpSettings settings;
    for (size_t i = 0; i < listenCount; ++i) {
      platform::HttpListenAddress address{};
      std::memcpy(address.address.data(), listen[i].address, address.address.size());
      address.port = listen[i].port;
      settings.listen.push_back(address);
    }
    // The host table is copied, so the lambdas do not rely on the caller's struct; only its
    // context must stay valid until stop.
    QuorvelHttpHost callbacks = *host;
    settings.admit = [callbacks](const platform::HttpAddress& peer) {
      return callbacks.admit(callbacks.context, peer.data()) != 0;
    };
    settings.loginRefused = [callbacks](const platform::HttpAddress& peer) {
      callbacks.loginRefused(callbacks.context, peer.data());
    };
    settings.webConfigPath.assign(webConfigPath, webConfigPathLength);
    platform::Result<std::unique_ptr<platform::HttpServer>> server =
        platform::posix::StartHttpServer(settings, [callbacks](const HttpRequest& request) {
          return Serve(callbacks, request);
        });
    // Ownership goes out as a raw pointer, which Stop takes back and deletes.
    if (server) return (*std::move(server)).release();
    CopyError(server.error().reason, error, errorSize);
  } catch (const std::exception& failure) {
    CopyError(std::string("the HTTP module failed: ") + failure.what(), error, errorSize);
  } catch (...) {
    CopyError("the HTTP module failed", error, errorSize);
  }
  // Reached on every failure, after the reason has been written.
  return nullptr;
}

// Deleting the server closes its connections and ends its threads.
void Stop(void* server) { delete static_cast<platform::HttpServer*>(server); }

// The version is the table's first field, which the agent reads before anything else.
const QuorvelHttpModule kModule{QUORVEL_HTTP_MODULE_ABI_VERSION, Start, Stop};

}  // namespace

// extern "C" and default visibility let dlsym find this under its plain name.
extern "C" __attribute__((visibility("default"))) const QuorvelHttpModule* quorvel_http_module() {
  return &kModule;
}
