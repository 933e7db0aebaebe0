#include "support/request_socket.h"

#include <cstdlib>
#include <cstring>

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

std::string WithoutGroupNote(std::string logText) {
  size_t note = logText.find(" API note: group ");
  if (note == std::string::npos) return logText;
  size_t begin = logText.rfind('\n', note);
  size_t end = logText.find(" it keeps group ", note);
  if (begin == std::string::npos || end == std::string::npos) return logText;
  end += std::strlen(" it keeps group ");
  while (end < logText.size() && logText[end] >= '0' && logText[end] <= '9') ++end;
  return logText.erase(begin, end - begin);
}

ScopedRequestSocket::ScopedRequestSocket() {
  if (const char* value = std::getenv(kVariable)) {
    previous_ = value;
    hadPrevious_ = true;
  }
  Put(path().c_str());
}

ScopedRequestSocket::~ScopedRequestSocket() { Put(hadPrevious_ ? previous_.c_str() : nullptr); }
