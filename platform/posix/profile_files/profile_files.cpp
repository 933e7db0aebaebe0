/*
 * Implements the profile calls over a file cache and builds the two kinds the platform hands out:
 * one that reads and writes through the OS files, and one over snapshots whose writes fail. Every
 * file, section, key and value is cut at its first NUL before use. Reads go through the cache's
 * callback, which is given the parsed document; results are copied out before it returns. Writes
 * pass section and key with blanks trimmed but CR kept, and the value cut at NUL.
 */
#include <optional>
#include <string>
#include <string_view>

#include "profile_files/durable_files.h"
#include "profile_files/ini_file_cache.h"
#include "profile_files/ini_profile_files.h"
#include "profile_files/ini_snapshots.h"
#include "text/ascii.h"

namespace platform {
namespace posix {

namespace {

// Keeps the files and the cache over them in one object; files is declared first, so it is built
// before the cache that refers to it.
struct OsIniFileCache {
  OsDurableFiles files;
  IniFileCache cache{files};
};

// The cache is a base so that it is made before the calls that use it.
class OsIniProfileFiles final : private OsIniFileCache, public IniProfileFiles {
 public:
  OsIniProfileFiles() : IniProfileFiles(cache) {}
};

struct OsIniSnapshots {
  OsDurableFiles files;
  IniSnapshots snapshots{files};
};

// The same layout as OsIniProfileFiles, but over snapshots, whose Write always returns false.
class OsReadOnlyProfileFiles final : private OsIniSnapshots, public IniProfileFiles {
 public:
  OsReadOnlyProfileFiles() : IniProfileFiles(snapshots) {}
};

// Texts end at an embedded NUL, as they do for the Windows calls.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Only a matching pair at both ends comes off, and only once: "a" becomes a, 'a' becomes a, "a'
// stays, and a lone quote stays.
std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The document trims names itself, CR included; the round-trip check before a write does
// not, and must still see a CR to refuse it.
std::string_view TrimBlanks(std::string_view text) { return text::Trim(text, " \t\v\f"); }

}  // namespace

std::vector<ProfileEntry> IniProfileFiles::ReadSection(std::string_view section,
                                                       std::string_view file) {
  std::vector<ProfileEntry> entries;
  cache_.Read(std::string(UpToNul(file)), [&](const IniDocument& document) {
    std::optional<size_t> header = document.LookUpSection(UpToNul(section));
    if (!header) return;
    SectionBody body = document.BodyOfSection(*header);
    std::string bytes;
    if (!document.ReadLines(body.first, body.last, bytes)) return;
    // Lines are numbered from the section body's start, and Content takes each one from the bytes
    // ReadLines filled for that range.
    for (size_t i = body.first; i < body.last; ++i) {
      IniFields line = ClassifyLine(document.Content(bytes, body.first, i));
      if (line.kind != posix::IniFields::Kind::kEntry) continue;
      ProfileEntry entry{std::string(UpToNul(line.name)), std::nullopt};
      if (line.hasValue) entry.value = std::string(UpToNul(line.value));
      // An entry with neither name nor value ends the listing, keeping the entries before it.
      if (entry.key.empty() && !entry.value) return;
      entries.push_back(std::move(entry));
    }
  });
  return entries;
}

std::optional<std::string> IniProfileFiles::ReadValue(std::string_view section,
                                                      std::string_view key, std::string_view file) {
  std::optional<std::string> value;
  cache_.Read(std::string(UpToNul(file)), [&](const IniDocument& document) {
    std::string line;
    if (!document.LookUpRecord(UpToNul(section), UpToNul(key), line)) return;
    IniFields fields = ClassifyLine(line);
    // Only ReadValue strips quotes; ReadSection returns values as they are stored.
    if (fields.hasValue) value = std::string(StripQuotes(UpToNul(fields.value)));
  });
  return value;
}

bool IniProfileFiles::WriteValue(std::string_view section, std::string_view key,
                                 std::optional<std::string_view> value, std::string_view file) {
  if (value) value = UpToNul(*value);
  return cache_.Write(std::string(UpToNul(file)), TrimBlanks(UpToNul(section)),
                      TrimBlanks(UpToNul(key)), value);
}

std::vector<std::string> IniProfileFiles::TakeDamagedFiles() { return cache_.TakeDamaged(); }

}  // namespace posix

std::unique_ptr<ProfileFiles> CreateSystemProfileFiles() {
  return std::make_unique<posix::OsIniProfileFiles>();
}

std::unique_ptr<ProfileFiles> CreateReadOnlyProfileFiles() {
  return std::make_unique<posix::OsReadOnlyProfileFiles>();
}

}  // namespace platform
