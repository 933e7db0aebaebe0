// A module from some other version of the agent, for the loader's tests.
#include "http_server/http_module_abi.h"

namespace {

const QuorvelHttpModule kModule{999u, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuorvelHttpModule* quorvel_http_module() {
  return &kModule;
}
