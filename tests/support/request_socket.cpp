#include "support/request_socket.h"

#include <cstdlib>

namespace {

constexpr const char* kVariable = "QUORVEL_REQUEST_SOCKET";

void Put(const char* value) {
#ifdef _WIN32
  _putenv_s(kVariable, value ? value : "");
#else
  if (value)
    setenv(kVariable, value, 1);
  else
    unsetenv(kVariable);
#endif
}

}  // namespace

ScopedRequestSocket::ScopedRequestSocket() {
  if (const char* value = std::getenv(kVariable)) {
    previous_ = value;
    hadPrevious_ = true;
  }
  Put(path().c_str());
}

ScopedRequestSocket::~ScopedRequestSocket() { Put(hadPrevious_ ? previous_.c_str() : nullptr); }
