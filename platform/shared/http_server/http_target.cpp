#include "http_server/http_target.h"

#include <optional>
#include <string>

namespace platform::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    // A NUL would cut the text short wherever it is passed on as a C string.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

bool DecodeTarget(std::string_view target, HttpRequest* request) {
  if (target.empty() || target.front() != '/') return false;
  size_t question = target.find('?');
  std::optional<std::string> path = Unescape(target.substr(0, question), false);
  if (!path) return false;
  request->path = std::move(*path);
  request->query.clear();
  if (question == std::string_view::npos) return true;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::optional<std::string> name = Unescape(pair.substr(0, equals), true);
    std::optional<std::string> value = Unescape(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) return false;
    request->query.emplace(std::move(*name), std::move(*value));
  }
  return true;
}

}  // namespace platform::http
