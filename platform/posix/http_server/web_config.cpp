/*
 * Loads the web configuration that gates the HTTP endpoint and checks all of it before anything is
 * served. ReadWebConfig reads the YAML file through ReadTrusted and walks its top-level keys. It
 * hands tls_server_config to ReadTls, which reads the named certificate and key files through the
 * same checks, and basic_auth_users to ReadUsers, which keeps each name with its bcrypt hash. An
 * unknown key, a bad entry or an unreadable file fails the whole load with a message in *error,
 * and a file that sets neither section is refused too.
 */
#include "http_server/web_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "http_server/basic_auth.h"
#include "io/trusted_path.h"
#include "io/unique_fd.h"

namespace platform::posix {

namespace {

// These bound the YAML file and each PEM file; a larger file is refused by its fstat size before
// any byte is read.
constexpr size_t kConfigLimit = 64 * 1024;
constexpr size_t kPemLimit = 1024 * 1024;

// The file's bytes, read through one descriptor so the checked file is the read one.
// `noLink` refuses a symbolic link in place of the file.
std::optional<std::string> ReadTrusted(const std::string& path, bool trustOwnersOnly, size_t limit,
                                       bool noLink, std::string* error) {
  UniqueFd file;
  if (trustOwnersOnly) {
    file = OpenTrusted(path, *error, noLink ? LinkAtEnd::kRefused : LinkAtEnd::kFollowed);
    if (!file.valid()) return std::nullopt;
  } else {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // check below then refuses it.
    file.reset(open(path.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (noLink ? O_NOFOLLOW : 0)));
  }
  struct stat info {};
  // Only the plain open can reach here without a descriptor, since the other branch has already
  // returned. O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, and
  // that case gets its own message.
  if (!file.valid() && noLink && errno == ELOOP) {
    *error = path + " is a symbolic link";
    return std::nullopt;
  }
  if (!file.valid() || fstat(file.get(), &info) != 0) {
    *error = path + ": cannot be opened";
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    return std::nullopt;
  }
  if (static_cast<size_t>(info.st_size) > limit) {
    *error = path + ": larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  // Exactly st_size bytes are read. If the file shrank after fstat, read returns 0 before the
  // string is full and the load fails rather than returning short text.
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t got = read(file.get(), text.data() + done, text.size() - done);
    if (got <= 0) {
      *error = path + ": cannot be read";
      return std::nullopt;
    }
    done += static_cast<size_t>(got);
  }
  return text;
}

std::string Beside(const std::string& configPath, const std::string& path) {
  // Empty and absolute paths pass unchanged. A relative one is joined to the config's folder, so
  // 'tls/cert.pem' beside '/etc/q/web.yml' becomes '/etc/q/tls/cert.pem'.
  if (path.empty() || path.front() == '/') return path;
  return (std::filesystem::path(configPath).parent_path() / path).string();
}

bool ReadTls(const YAML::Node& node, const std::string& configPath, bool trustOwnersOnly,
             WebConfig* config, std::string* error) {
  if (!node.IsMap()) {
    *error = "tls_server_config is not a map";
    return false;
  }
  std::string cert, key;
  for (const auto& entry : node) {
    std::string name = entry.first.as<std::string>();
    if (name == "cert_file")
      cert = entry.second.as<std::string>();
    else if (name == "key_file")
      key = entry.second.as<std::string>();
    else {
      *error = "tls_server_config: " + name + " is not supported";
      return false;
    }
  }
  // An empty value counts as missing, so both names must be given with text.
  if (cert.empty() || key.empty()) {
    *error = "tls_server_config needs both cert_file and key_file";
    return false;
  }
  // The certificate is read before the key, and config changes only after both reads succeed, so a
  // failure leaves it as it was.
  std::optional<std::string> certificate =
      ReadTrusted(Beside(configPath, cert), trustOwnersOnly, kPemLimit, false, error);
  if (!certificate) return false;
  std::optional<std::string> keyText =
      ReadTrusted(Beside(configPath, key), trustOwnersOnly, kPemLimit, false, error);
  if (!keyText) return false;
  config->certificate = std::move(*certificate);
  config->key = std::move(*keyText);
  return true;
}

bool ReadUsers(const YAML::Node& node, WebConfig* config, std::string* error) {
  if (!node.IsMap()) {
    *error = "basic_auth_users is not a map";
    return false;
  }
  for (const auto& entry : node) {
    std::string name = entry.first.as<std::string>();
    std::string hash = entry.second.as<std::string>();
    std::optional<int> cost = BcryptCost(hash);
    // An empty name, a name holding ':' or a value BcryptCost cannot read fails the whole list.
    // Basic credentials split at the first ':', so a name holding one could never match.
    if (name.empty() || name.find(':') != std::string::npos || !cost) {
      *error = "basic_auth_users: '" + name + "' needs a name without ':' and a bcrypt hash";
      return false;
    }
    // A costlier hash would hold a checking thread for minutes a guess.
    if (*cost > kBcryptCostLimit) {
      *error = "basic_auth_users: '" + name + "' has a bcrypt cost of " + std::to_string(*cost) +
               "; at most " + std::to_string(kBcryptCostLimit) + " is allowed";
      return false;
    }
    config->users[name] = hash;
  }
  // An empty map such as {} is refused rather than read as no authentication.
  if (config->users.empty()) {
    *error = "basic_auth_users names no user";
    return false;
  }
  return true;
}

}  // namespace

std::optional<WebConfig> ReadWebConfig(const std::string& path, bool trustOwnersOnly,
                                       std::string* error) {
  std::optional<std::string> text = ReadTrusted(path, trustOwnersOnly, kConfigLimit, true, error);
  if (!text) return std::nullopt;
  WebConfig config;
  try {
    // YAML::Load throws on malformed text, and as<std::string>() throws on a name or value that is
    // not a scalar; the catch below turns either into one message with the path.
    YAML::Node root = YAML::Load(*text);
    // An empty file loads as a null node. It passes here, the loop runs zero times, and the check
    // below refuses it for setting nothing.
    if (!root.IsNull() && !root.IsMap()) {
      *error = path + ": not a map of settings";
      return std::nullopt;
    }
    for (const auto& entry : root) {
      std::string name = entry.first.as<std::string>();
      bool read;
      if (name == "tls_server_config")
        read = ReadTls(entry.second, path, trustOwnersOnly, &config, error);
      else if (name == "basic_auth_users")
        read = ReadUsers(entry.second, &config, error);
      else {
        // A misspelt key must not leave the endpoint open.
        *error = name + " is not supported";
        read = false;
      }
      if (!read) {
        // Messages from ReadTls and ReadUsers get the config path in front unless they already
        // begin with it. A missing certificate therefore reads as '/etc/q/web.yml:
        // /etc/q/cert.pem: cannot be opened'.
        if (error->find(path) != 0) *error = path + ": " + *error;
        return std::nullopt;
      }
    }
  } catch (const YAML::Exception& failure) {
    *error = path + ": " + failure.what();
    return std::nullopt;
  }
  // Neither TLS nor users would serve plain HTTP to everyone admitted.
  if (config.certificate.empty() && config.users.empty()) {
    *error = path + ": sets neither tls_server_config nor basic_auth_users";
    return std::nullopt;
  }
  return config;
}

}  // namespace platform::posix
