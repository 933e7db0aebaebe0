/*
 * Implements the profile (INI) calls over one cache of parsed files shared by the whole process.
 * GetSection fills a buffer with a section's entries as NUL-terminated strings, followed by one
 * more NUL. GetString copies one value, or the default. WriteString refuses section and key names
 * that would break the line format, then passes the change to the cache. Reads run inside a
 * callback that receives the cache's document.
 */
#include "platform/profile_files.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ini_files.h"

namespace platform {
namespace posix {

IniFileCache& SharedIniFileCache() {
  // A function-local static is made on first use, and C++ makes that first construction
  // thread-safe.
  static IniFileCache cache;
  return cache;
}

}  // namespace posix

namespace {

using posix::IniDocument;

// Texts end at an embedded NUL, as they would in the C string the caller gets.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string_view StripQuotes(std::string_view value) {
  // Quotes come off only when the same kind of quote stands at both ends, so "a' is left as it is.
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
  // count must be at least 1, or count - 1 would wrap. Each caller passes a value of 1 or more.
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
    // One byte holds only a single NUL, and no entry fits.
    if (size == 1) {
      buffer[0] = '\0';
      return 0;
    }
    char* out = buffer;
    size_t left = size;
    posix::SharedIniFileCache().Read(file, [&](const IniDocument& document) {
      std::optional<size_t> header = document.LookUpSection(section);
      if (!header) return;
      posix::SectionBody body = document.BodyOfSection(*header);
      std::string bytes;
      if (!document.ReadLines(body.first, body.last, bytes)) return;
      // left > 2 keeps room for at least one byte, its NUL, and the list's closing NUL.
      for (size_t i = body.first; i < body.last && left > 2; ++i) {
        posix::IniFields line = posix::ClassifyLine(document.Content(bytes, body.first, i));
        if (line.kind != posix::IniFields::Kind::kEntry) continue;
        // Each string uses n + 1 bytes. Passing left - 1 keeps one byte back for the closing NUL.
        size_t n = CopyBounded(out, UpToNul(line.name), left - 1);
        left -= n + 1;
        out += n + 1;
        if (left < 2) break;
        if (line.hasValue) {
          // The name's NUL becomes '=', so the name and its value form one string, name=value.
          out[-1] = '=';
          n = CopyBounded(out, UpToNul(line.value), left - 1);
          left -= n + 1;
          out += n + 1;
        }
      }
    });
    *out = '\0';
    // The buffer filled up and the output was cut. left is never below 1 here. The last two bytes
    // become NULs and size - 2 is returned. For example, with size 8 and an entry "abcdefgh": 6
    // bytes are copied, left is 1, buffer[6] and buffer[7] are set to 0, and 6 is returned.
    if (left <= 1) {
      out[-1] = '\0';
      return size - 2;
    }
    // The count covers every string with its NUL but not the closing NUL. For example, "a=1", "b"
    // gives 6.
    return static_cast<uint32_t>(size - left);
  }

  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override {
    if (size == 0) return 0;
    // The default loses its trailing blanks as well; a null default copies as empty.
    std::string_view text = StripTrailingBlanks(defaultText ? defaultText : "");
    uint32_t copied = 0;
    posix::SharedIniFileCache().Read(file, [&](const IniDocument& document) {
      std::string line;
      if (document.LookUpRecord(section, key, line)) {
        posix::IniFields fields = posix::ClassifyLine(line);
        // A record without '=' leaves the default in place.
        if (fields.hasValue) text = StripQuotes(UpToNul(fields.value));
      }
      copied = static_cast<uint32_t>(CopyBounded(buffer, text, size));
    });
    return copied;
  }

  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override {
    // A line break would let a value forge other records.
    if (!section || !key || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        strchr(key, '=') || strchr(section, ']'))
      return false;
    // A null value becomes nullopt, which IniDocument::Edit treats as removing the key.
    return posix::SharedIniFileCache().Write(
        file, section, key, value ? std::optional<std::string_view>(value) : std::nullopt);
  }
};

}  // namespace

ProfileFiles& SystemProfileFiles() {
  static PosixProfileFiles files;
  return files;
}

}  // namespace platform
