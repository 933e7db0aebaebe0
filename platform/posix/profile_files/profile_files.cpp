#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "profile_files/durable_files.h"
#include "profile_files/ini_profile_files.h"
#include "text/ascii.h"

namespace platform {
namespace posix {

namespace {

struct OsIniFileCache {
  OsDurableFiles files;
  IniFileCache cache{files};
};

// The cache is a base so that it is made before the calls that use it.
class OsIniProfileFiles final : private OsIniFileCache, public IniProfileFiles {
 public:
  OsIniProfileFiles() : IniProfileFiles(cache) {}
};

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

// The document trims names itself, CR included; the round-trip check before a write does
// not, and must still see a CR to refuse it.
std::string_view TrimBlanks(std::string_view text) { return text::Trim(text, " \t\v\f"); }

}  // namespace

uint32_t IniProfileFiles::GetSection(const char* section, char* buffer, uint32_t size,
                                     const char* file) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  char* out = buffer;
  size_t left = size;
  cache_.Read(file, [&](const IniDocument& document) {
    std::optional<size_t> header = document.LookUpSection(section);
    if (!header) return;
    SectionBody body = document.BodyOfSection(*header);
    std::string bytes;
    if (!document.ReadLines(body.first, body.last, bytes)) return;
    for (size_t i = body.first; i < body.last && left > 2; ++i) {
      IniFields line = ClassifyLine(document.Content(bytes, body.first, i));
      if (line.kind != posix::IniFields::Kind::kEntry) continue;
      size_t n = CopyBounded(out, UpToNul(line.name), left - 1);
      left -= n + 1;
      out += n + 1;
      if (left < 2) break;
      if (line.hasValue) {
        out[-1] = '=';
        n = CopyBounded(out, UpToNul(line.value), left - 1);
        left -= n + 1;
        out += n + 1;
      }
    }
  });
  *out = '\0';
  if (left <= 1) {
    out[-1] = '\0';
    return size - 2;
  }
  return static_cast<uint32_t>(size - left);
}

uint32_t IniProfileFiles::GetString(const char* section, const char* key, const char* defaultText,
                                    char* buffer, uint32_t size, const char* file) {
  if (size == 0) return 0;
  std::string_view text = StripTrailingBlanks(defaultText ? defaultText : "");
  uint32_t copied = 0;
  cache_.Read(file, [&](const IniDocument& document) {
    std::string line;
    if (document.LookUpRecord(section, key, line)) {
      IniFields fields = ClassifyLine(line);
      if (fields.hasValue) text = StripQuotes(UpToNul(fields.value));
    }
    copied = static_cast<uint32_t>(CopyBounded(buffer, text, size));
  });
  return copied;
}

bool IniProfileFiles::WriteString(const char* section, const char* key, const char* value,
                                  const char* file) {
  if (!section || !key) return false;
  return cache_.Write(file, TrimBlanks(section), TrimBlanks(key),
                      value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::vector<std::string> IniProfileFiles::TakeDamagedFiles() { return cache_.TakeDamaged(); }

}  // namespace posix

std::unique_ptr<ProfileFiles> CreateSystemProfileFiles() {
  return std::make_unique<posix::OsIniProfileFiles>();
}

}  // namespace platform
