/*
 * Caches Samba's pid, cache and lock directories and SMB ports for one config path. Each parameter
 * is asked of ask_ only when the path or the config's stat stamp has changed, and an answer
 * without a pid directory is not cached.
 */
#include "file_server/samba_discovery.h"

#include <sys/stat.h>

#include "io/text.h"
#include "text/ascii.h"

namespace platform::posix {

SambaDiscovery::Stamp SambaDiscovery::StampOf(const std::string& conf) {
  struct stat info {};
  if (stat(conf.c_str(), &info) != 0) return {};
  auto ns = [](const timespec& time) {
    // For example, 2 s and 5 ns give 2000000005; mtime and ctime, with device, inode and size,
    // catch an edit or a replaced file.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return {true, info.st_dev, info.st_ino, ns(info.st_mtim), ns(info.st_ctim), info.st_size};
}

const std::optional<SambaPlaces>& SambaDiscovery::Places(const std::string& conf) {
  Stamp stamp = StampOf(conf);
  if (conf == conf_ && stamp_ == stamp) return places_;
  conf_ = conf;
  stamp_ = stamp;
  places_.reset();
  auto ask = [&](const char* name) {
    std::optional<std::string> answer = ask_(conf, name);
    return answer ? ParseParameterValue(*answer) : std::string();
  };
  SambaPlaces places;
  places.pidDirectory = ask("pid directory");
  if (places.pidDirectory.empty()) {
    // A failure is asked again at the next read: testparm may have timed out.
    stamp_.reset();
    return places_;
  }
  places.cacheDirectory = ask("cache directory");
  places.lockDirectory = ask("lock directory");
  places.ports = ParsePorts(ask("smb ports"));
  places_ = std::move(places);
  return places_;
}

std::string ParseParameterValue(std::string_view text) {
  // Only the first line counts, trimmed: " 445 139\r\nmore" gives "445 139".
  return std::string(text::Trim(text.substr(0, text.find('\n')), " \t\r\n"));
}

std::vector<uint16_t> ParsePorts(const std::string& text) {
  std::vector<uint16_t> ports;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find_first_of(" ,\t");
    std::optional<uint16_t> port = ParseNumber<uint16_t>(rest.substr(0, end));
    if (port && *port != 0) ports.push_back(*port);
    // "445,139" splits at the comma into 445 and then 139; pieces that fail to parse or are 0 are
    // dropped.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return ports;
}

}  // namespace platform::posix
