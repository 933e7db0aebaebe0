#include "platform/profile_files.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The buffers grow by this factor from their first size until the text fits;
// past the largest the text is cut, far beyond what a 32-bit process holds.
constexpr uint32_t kGrowth = 16;
constexpr uint32_t kFirstSectionSize = 4096;
constexpr uint32_t kFirstValueSize = 256;
constexpr uint32_t kLargestSize = uint32_t{1} << 28;

class Win32ProfileFiles final : public ProfileFiles {
 public:
  explicit Win32ProfileFiles(bool writable) : writable_(writable) {}

  std::vector<ProfileEntry> ReadSection(std::string_view section, std::string_view file) override {
    std::string sectionName(section), path(file);
    std::string block;
    for (uint32_t size = kFirstSectionSize;; size *= kGrowth) {
      block.assign(size, '\0');
      // size - 2 when the section did not fit.
      uint32_t length =
          GetPrivateProfileSectionA(sectionName.c_str(), block.data(), size, path.c_str());
      if (length < size - 2 || size >= kLargestSize) break;
    }
    // Each entry ends in NUL, the list in an extra one.
    std::vector<ProfileEntry> entries;
    for (const char* at = block.c_str(); *at; at += std::strlen(at) + 1) {
      std::string_view text(at);
      size_t equals = text.find('=');
      if (equals == std::string_view::npos)
        entries.push_back({std::string(text), std::nullopt});
      else
        entries.push_back(
            {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
    }
    return entries;
  }

  std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                       std::string_view file) override {
    std::string sectionName(section), keyName(key), path(file);
    std::string value = Read(sectionName, keyName, "", path);
    if (!value.empty()) return value;
    // The call gives the default for a missing key: a second one tells an
    // empty value from none.
    if (Read(sectionName, keyName, "-", path) == "-") return std::nullopt;
    return value;
  }

  bool WriteValue(std::string_view section, std::string_view key,
                  std::optional<std::string_view> value, std::string_view file) override {
    if (!writable_) return false;
    std::string text = value ? std::string(*value) : std::string();
    return WritePrivateProfileStringA(std::string(section).c_str(), std::string(key).c_str(),
                                      value ? text.c_str() : nullptr,
                                      std::string(file).c_str()) != 0;
  }

 private:
  const bool writable_;

  static std::string Read(const std::string& section, const std::string& key,
                          const char* defaultText, const std::string& file) {
    std::string buffer;
    for (uint32_t size = kFirstValueSize;; size *= kGrowth) {
      buffer.assign(size, '\0');
      // size - 1 when the value did not fit.
      uint32_t length = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultText,
                                                 buffer.data(), size, file.c_str());
      if (length < size - 1 || size >= kLargestSize) {
        buffer.resize(length);
        return buffer;
      }
    }
  }
};

}  // namespace

std::unique_ptr<ProfileFiles> CreateSystemProfileFiles() {
  return std::make_unique<Win32ProfileFiles>(true);
}

// The profile calls only read the file.
std::unique_ptr<ProfileFiles> CreateReadOnlyProfileFiles() {
  return std::make_unique<Win32ProfileFiles>(false);
}

}  // namespace platform
