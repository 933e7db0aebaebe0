#pragma once

// The boundary between the agent and QuorvelHttp.so. The two sides may carry
// different copies of the C++ library, so only C types cross it, strings go
// with their lengths, and neither side lets an exception out.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever anything below changes shape or meaning.
#define QUORVEL_HTTP_MODULE_ABI_VERSION 3u
// The one symbol the module exports: a QuorvelHttpModuleEntry.
#define QUORVEL_HTTP_MODULE_ENTRY "quorvel_http_module"

struct QuorvelHttpListen {
  uint8_t address[16];  // IPv4 in its IPv4-mapped IPv6 form
  uint16_t port;
};

struct QuorvelHttpQueryItem {
  const char* name;
  size_t nameLength;
  const char* value;
  size_t valueLength;
};

// Valid only during the serve call that receives it.
struct QuorvelHttpRequest {
  const char* path;
  size_t pathLength;
  const struct QuorvelHttpQueryItem* query;
  size_t queryCount;
  const char* accept;
  size_t acceptLength;
};

// The host calls it once, before serve returns; the module copies what it needs.
// An empty policy sends no Content-Security-Policy header.
typedef void (*QuorvelHttpReply)(void* replyContext, int status, const char* contentType,
                                 size_t contentTypeLength, const char* body, size_t bodyLength,
                                 const char* policy, size_t policyLength);

// The agent's side, called on the module's threads, several at once. The
// context must stay valid until stop has returned.
struct QuorvelHttpHost {
  void* context;
  // Nonzero admits the peer (16 bytes, as in QuorvelHttpListen).
  int (*admit)(void* context, const uint8_t* peer);
  void (*serve)(void* context, const struct QuorvelHttpRequest* request, QuorvelHttpReply reply,
                void* replyContext);
  // A peer's name and password were refused (16 bytes, as in QuorvelHttpListen).
  void (*loginRefused)(void* context, const uint8_t* peer);
};

struct QuorvelHttpModule {
  uint32_t abiVersion;  // read before anything else in the table
  // Listening on every address when it returns; null, and a NUL-terminated
  // reason in error, when it cannot. webConfigPath empty: plain HTTP, no users.
  void* (*start)(const struct QuorvelHttpListen* listen, size_t listenCount,
                 const char* webConfigPath, size_t webConfigPathLength,
                 const struct QuorvelHttpHost* host, char* error, size_t errorSize);
  // Closes every connection and joins the module's threads.
  void (*stop)(void* server);
};

typedef const struct QuorvelHttpModule* (*QuorvelHttpModuleEntry)(void);

#ifdef __cplusplus
}
#endif
