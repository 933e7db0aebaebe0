#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform::posix {

// The web configuration file that Prometheus exporters share:
//   tls_server_config: {cert_file: PATH, key_file: PATH}
//   basic_auth_users: {NAME: BCRYPT_HASH, ...}
// Relative paths are taken from the file's folder. The certificate and key are
// read here, so what is checked is what is used.
struct WebConfig {
  std::string certificate;                   // PEM; empty without TLS
  std::string key;                           // PEM
  std::map<std::string, std::string> users;  // name: bcrypt hash; none: no authentication
};

// Nothing and *error when the file or a file it names cannot be read or used;
// `trustOwnersOnly` (a root service) also refuses files that another user owns
// or that group or others may write.
std::optional<WebConfig> ReadWebConfig(const std::string& path, bool trustOwnersOnly,
                                       std::string* error);

}  // namespace platform::posix
