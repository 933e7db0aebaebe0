// profile_value FILE SECTION KEY: prints the key's value from the profile
// (INI) file through GetPrivateProfileStringA, as the Windows programs read
// it. Exits 1, listing the section on standard error, when the key is missing.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The section's "key=value" entries, one after another, each ended by a zero.
std::string SectionEntries(const char* file, const char* section) {
  std::string entries(32768, '\0');
  DWORD size = GetPrivateProfileSectionA(section, entries.data(), entries.size(), file);
  entries.resize(size);
  return entries;
}

bool HasKey(const std::string& entries, const std::string& key) {
  for (size_t at = 0; at < entries.size(); at = entries.find('\0', at) + 1) {
    if (entries.compare(at, key.size() + 1, key + "=") == 0) return true;
    if (entries.find('\0', at) == std::string::npos) break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: profile_value FILE SECTION KEY\n");
    return 2;
  }
  const char* file = argv[1];
  const char* section = argv[2];
  const char* key = argv[3];
  std::string entries = SectionEntries(file, section);
  if (!HasKey(entries, key)) {
    for (char& c : entries)
      if (c == '\0') c = ' ';
    std::fprintf(stderr, "no '%s' in [%s] of %s; it holds: %s\n", key, section, file,
                 entries.c_str());
    return 1;
  }
  char value[4096];
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file);
  std::printf("%s\n", value);
  return 0;
}
