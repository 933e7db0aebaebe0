#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// Where a configured Samba keeps its state, as its smb.conf says.
struct SambaPlaces {
  std::string pidDirectory;
  std::string cacheDirectory;
  std::string lockDirectory;
  std::vector<uint16_t> ports;  // smbd's TCP ports
};

// Asks testparm about an smb.conf once, and again only when the file changes
// (or appears, or goes), so that a sample runs no program.
class SambaDiscovery {
 public:
  // One parameter's value for the smb.conf; nothing when testparm failed.
  using AskParameter =
      std::function<std::optional<std::string>(const std::string& conf, const char* name)>;
  explicit SambaDiscovery(AskParameter ask) : ask_(std::move(ask)) {}

  // Nothing when testparm could not tell the pid directory.
  const std::optional<SambaPlaces>& Places(const std::string& conf);

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    off_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& conf);

  const AskParameter ask_;
  std::string conf_;
  std::optional<Stamp> stamp_;
  std::optional<SambaPlaces> places_;
};

// The first line of testparm's answer for one parameter; empty when there is none.
std::string ParseParameterValue(std::string_view text);

// "445 139" as testparm prints `smb ports`; the numbers that are ports.
std::vector<uint16_t> ParsePorts(const std::string& text);

}  // namespace platform::posix
