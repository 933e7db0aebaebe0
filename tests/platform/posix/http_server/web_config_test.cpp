/*
 * Checks that ReadWebConfig accepts a web configuration only when it sets TLS files, basic-auth
 * users or both in a usable form, and only when the file and the paths it leads through pass the
 * trust checks. Each table case rebuilds a fresh etc folder at mode 0755 and writes cert.pem,
 * key.pem and web.yml at 0600. An optional arrange step then alters the folder before the read. A
 * refusal is matched as a substring of the error text, and an accepted file is checked for its
 * user count and certificate contents.
 */
#include "http_server/web_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_directory.h"

namespace {

using platform::posix::ReadWebConfig;
using platform::posix::WebConfig;

// Seven characters of prefix plus 53 give the 60-character shape of a bcrypt hash at cost 10.
const std::string kHash = "$2y$10$" + std::string(53, 'a');
const std::string kUsers = "basic_auth_users:\n  scraper: " + kHash + "\n";
// The certificate and key names are relative, and the fixture writes both files beside web.yml.
const std::string kTls = "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";

// A web configuration in a folder of its own, read as a root service reads it.
class WebConfigFile : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (folder_ / name).string();
    WriteFileBytes(path, text);
    // Mode 0600 keeps the file itself from being group- or world-writable, so only the case's
    // arrange step decides whether the path is refused.
    chmod(path.c_str(), 0600);
    return path;
  }

  TempDirectory directory_;
  std::filesystem::path folder_ = directory_.path() / "etc";
};

TEST_F(WebConfigFile, OnlyAFileThatSecuresTheEndpointFromTrustedFoldersIsTaken) {
  struct Case {
    const char* name;
    std::string text;
    // Done to the folder after the file is written.
    void (*arrange)(const std::filesystem::path& folder);
    const char* refusal;  // "" when the file is taken
  } cases[] = {
      {"empty file", "", nullptr, "web.yml: sets neither tls_server_config nor basic_auth_users"},
      {"only a comment", "# nothing yet\n", nullptr,
       "web.yml: sets neither tls_server_config nor basic_auth_users"},
      {"no users", "basic_auth_users: {}\n", nullptr, "basic_auth_users names no user"},
      {"TLS with no users", kTls + "basic_auth_users: {}\n", nullptr,
       "basic_auth_users names no user"},
      {"empty TLS section", "tls_server_config: {}\n", nullptr,
       "tls_server_config needs both cert_file and key_file"},
      {"TLS section without a value", "tls_server_config:\n" + kUsers, nullptr,
       "tls_server_config is not a map"},
      {"symbolic link", kUsers,
       [](const std::filesystem::path& folder) {
         // The real file stays in the same folder, so only the link named web.yml can cause the
         // refusal.
         std::filesystem::rename(folder / "web.yml", folder / "real.yml");
         std::filesystem::create_symlink("real.yml", folder / "web.yml");
       },
       "web.yml is a symbolic link"},
      {"group-writable folder", kUsers,
       [](const std::filesystem::path& folder) { chmod(folder.c_str(), 0775); },
       "/etc, which is writable by its group"},
      {"folder of another user", kUsers,
       [](const std::filesystem::path& folder) { ASSERT_EQ(chown(folder.c_str(), 4321, 0), 0); },
       "/etc, which is owned by uid 4321, not by root or the agent's user"},
      {"key in a folder open to all", kTls,
       [](const std::filesystem::path& folder) {
         // The key path becomes a link into a world-writable folder, so the refusal is about where
         // the link leads, not about the link's own folder.
         std::filesystem::create_directory(folder / "open");
         chmod((folder / "open").c_str(), 0777);
         std::filesystem::rename(folder / "key.pem", folder / "open" / "key.pem");
         std::filesystem::create_symlink("open/key.pem", folder / "key.pem");
       },
       "key.pem leads to "},
      {"a cost bcrypt would take hours a guess for",
       "basic_auth_users:\n  slow: $2b$31$" + std::string(53, 'a') + "\n", nullptr,
       "basic_auth_users: 'slow' has a bcrypt cost of 31; at most 14 is allowed"},
      {"one step above the highest cost",
       "basic_auth_users:\n  slow: $2b$15$" + std::string(53, 'a') + "\n", nullptr,
       "'slow' has a bcrypt cost of 15"},
      {"a cost that is no number",
       "basic_auth_users:\n  odd: $2b$1x$" + std::string(53, 'a') + "\n", nullptr,
       "'odd' needs a name without ':' and a bcrypt hash"},
      {"the highest cost", "basic_auth_users:\n  slow: $2b$14$" + std::string(53, 'a') + "\n",
       nullptr, ""},
      {"users", kUsers, nullptr, ""},
      {"TLS", kTls, nullptr, ""},
      {"TLS and users", kTls + kUsers, nullptr, ""},
  };
  // One case hands the folder to uid 4321 with chown, which only root may do, so the whole table
  // is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folder undoes the previous case's links, modes and ownership before the next
    // case is built.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    chmod(folder_.c_str(), 0755);
    Write("cert.pem", "CERTIFICATE");
    Write("key.pem", "KEY");
    std::string path = Write("web.yml", c.text);
    if (c.arrange) c.arrange(folder_);
    std::string error;
    std::optional<WebConfig> config = ReadWebConfig(path, true, &error);
    // A refusal that starts with a character marks a case expected to fail; the empty string marks
    // a case that must be accepted.
    if (*c.refusal) {
      EXPECT_FALSE(config.has_value());
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    } else {
      ASSERT_TRUE(config.has_value()) << error;
      // Each accepted case that mentions basic_auth_users names exactly one user, and every other
      // accepted case names none.
      EXPECT_EQ(config->users.size(),
                c.text.find("basic_auth_users") == std::string::npos ? 0u : 1u);
      // The certificate field holds the bytes of cert.pem, written as "CERTIFICATE" above, and
      // stays empty when the text sets no TLS section.
      EXPECT_EQ(config->certificate, c.text.find("tls") == std::string::npos ? "" : "CERTIFICATE");
    }
  }
}

}  // namespace
