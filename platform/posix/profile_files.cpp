#include "platform/profile_files.h"

#include <cstring>
#include <string_view>

#include "ini_files.h"

namespace platform {
namespace posix {

IniFileCache& SharedIniFileCache() {
  static IniFileCache cache;
  return cache;
}

}  // namespace posix

namespace {

using posix::IniDocument;
using posix::IniLine;

// Texts end at an embedded NUL, as they would in the C string the caller gets.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::string_view StripTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Copies at most count - 1 bytes and a NUL; returns the bytes copied.
size_t CopyBounded(char* destination, std::string_view text, size_t count) {
  size_t n = std::min(text.size(), count - 1);
  memcpy(destination, text.data(), n);
  destination[n] = '\0';
  return n;
}

bool HasLineBreak(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

class PosixProfileFiles final : public ProfileFiles {
 public:
  uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file) override {
    if (size == 0) return 0;
    if (size == 1) {
      buffer[0] = '\0';
      return 0;
    }
    auto document = posix::SharedIniFileCache().LoadOrEmpty(file);
    std::optional<size_t> header = posix::LookUpSection(*document, section);
    char* out = buffer;
    size_t left = size;
    if (header) {
      posix::SectionBody body = posix::BodyOfSection(*document, *header);
      for (size_t i = body.first; i < body.last && left > 2; ++i) {
        const IniLine& line = document->lines[i];
        if (line.kind != IniLine::Kind::kEntry) continue;
        size_t n = CopyBounded(out, UpToNul(posix::LineName(*document, line)), left - 1);
        left -= n + 1;
        out += n + 1;
        if (left < 2) break;
        if (line.hasValue) {
          out[-1] = '=';
          n = CopyBounded(out, UpToNul(posix::LineValue(*document, line)), left - 1);
          left -= n + 1;
          out += n + 1;
        }
      }
    }
    *out = '\0';
    if (left <= 1) {
      out[-1] = '\0';
      return size - 2;
    }
    return static_cast<uint32_t>(size - left);
  }

  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override {
    if (size == 0) return 0;
    std::string_view text = StripTrailingBlanks(defaultText ? defaultText : "");
    auto document = posix::SharedIniFileCache().LoadOrEmpty(file);
    if (std::optional<size_t> found = posix::LookUpRecord(*document, section, key)) {
      const IniLine& line = document->lines[*found];
      if (line.hasValue) text = StripQuotes(UpToNul(posix::LineValue(*document, line)));
    }
    return static_cast<uint32_t>(CopyBounded(buffer, text, size));
  }

  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override {
    // A line break would let a value forge other records.
    if (!section || !key || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        strchr(key, '=') || strchr(section, ']'))
      return false;
    posix::IniFileCache& cache = posix::SharedIniFileCache();
    auto document = cache.Load(file);
    if (!document) return false;
    std::optional<std::string> edited = posix::EditIni(
        *document, section, key, value ? std::optional<std::string_view>(value) : std::nullopt);
    if (!edited) return true;
    return cache.Store(file, std::move(*edited));
  }
};

}  // namespace

ProfileFiles& SystemProfileFiles() {
  static PosixProfileFiles files;
  return files;
}

}  // namespace platform
