// The HTTP module as the agent loads it: refused unless safe and of this
// agent's version, then serving through the C boundary.
#include "http_loader/http_module_loader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/free_port.h"
#include "support/loopback_client.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::HttpModule;
namespace fs = std::filesystem;

// A copy of a built module, as an installer leaves it.
void Install(const char* built, const std::string& path) {
  fs::copy_file(built, path);
  chmod(path.c_str(), 0755);
}

TEST(HttpModuleLoader, RefusesAModuleThatIsMissingUnsafeOrForeign) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const TempDirectory& directory)> make;
    std::string reason;
  } cases[] = {
      {"missing", [](const std::string&, const TempDirectory&) {}, "is missing"},
      {"symlink",
       [](const std::string& path, const TempDirectory& directory) {
         Install(QUORVEL_HTTP_MODULE_PATH, directory.Path("real.so"));
         fs::create_symlink(directory.Path("real.so"), path);
       },
       "is a symbolic link"},
      {"group-writable",
       [](const std::string& path, const TempDirectory&) {
         Install(QUORVEL_HTTP_MODULE_PATH, path);
         chmod(path.c_str(), 0775);
       },
       "is writable by its group"},
      {"other-writable",
       [](const std::string& path, const TempDirectory&) {
         Install(QUORVEL_HTTP_MODULE_PATH, path);
         chmod(path.c_str(), 0757);
       },
       "is writable by others"},
      {"writable by all",
       [](const std::string& path, const TempDirectory&) {
         Install(QUORVEL_HTTP_MODULE_PATH, path);
         chmod(path.c_str(), 0777);
       },
       "is writable by its group and by others"},
      {"directory",
       [](const std::string& path, const TempDirectory&) { fs::create_directory(path); },
       "is not a regular file"},
      {"in a folder others may write",
       [](const std::string& path, const TempDirectory& directory) {
         Install(QUORVEL_HTTP_MODULE_PATH, path);
         chmod(directory.path().c_str(), 0777);
       },
       ", which is writable by its group and by others"},
      {"fifo", [](const std::string& path, const TempDirectory&) { mkfifo(path.c_str(), 0644); },
       "is not a regular file"},
      {"not a shared object",
       [](const std::string& path, const TempDirectory&) {
         WriteFileBytes(path, "#!/bin/sh\necho not a library\n");
         chmod(path.c_str(), 0755);
       },
       "cannot load the HTTP module"},
      {"no entry point",
       [](const std::string& path, const TempDirectory&) {
         Install(QUORVEL_NO_ENTRY_MODULE_PATH, path);
       },
       "is not a Quorvel HTTP module"},
      {"wrong version",
       [](const std::string& path, const TempDirectory&) {
         Install(QUORVEL_WRONG_ABI_MODULE_PATH, path);
       },
       "has interface version 999, this agent needs version 3"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempDirectory directory;
    std::string path = directory.Path("QuorvelHttp.so");
    each.make(path, directory);
    auto module = HttpModule::Load(path);
    ASSERT_FALSE(module);
    const std::string& error = module.error().reason;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(each.reason), std::string::npos) << error;
  }
}

TEST(HttpModuleLoader, RefusesAModuleOwnedByAnotherUserWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership by another user can be set up by root only";
  TempDirectory directory;
  std::string path = directory.Path("QuorvelHttp.so");
  Install(QUORVEL_HTTP_MODULE_PATH, path);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto module = HttpModule::Load(path);
  ASSERT_FALSE(module);
  const std::string& error = module.error().reason;
  EXPECT_NE(error.find("is owned by uid 65534, not by root or the agent's user"), std::string::npos)
      << error;
}

// dlopen reuses a library loaded before under the same name, and descriptor
// numbers come round again.
TEST(HttpModuleLoader, LoadsTheFileItCheckedNotOneLoadedBeforeUnderTheSameDescriptor) {
  TempDirectory directory;
  Install(QUORVEL_HTTP_MODULE_PATH, directory.Path("first.so"));
  auto first = HttpModule::Load(directory.Path("first.so"));
  ASSERT_TRUE(first) << first.error().reason;
  Install(QUORVEL_WRONG_ABI_MODULE_PATH, directory.Path("second.so"));
  auto second = HttpModule::Load(directory.Path("second.so"));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().reason.find("has interface version 999"), std::string::npos)
      << second.error().reason;
}

platform::HttpSettings Loopback(uint16_t port, bool admit) {
  platform::HttpSettings settings;
  platform::HttpAddress address{};
  address[10] = address[11] = 0xff;
  address[12] = 127;
  address[15] = 1;
  settings.listen.push_back({address, port});
  settings.admit = [admit](const platform::HttpAddress& peer) {
    return admit && peer[12] == 127 && peer[15] == 1;
  };
  return settings;
}

class LoadedModule : public testing::Test {
 protected:
  void SetUp() override {
    Install(QUORVEL_HTTP_MODULE_PATH, path_);
    auto module = HttpModule::Load(path_);
    ASSERT_TRUE(module) << module.error().reason;
    module_ = *module;
  }

  TempDirectory directory_;
  std::string path_ = directory_.Path("QuorvelHttp.so");
  std::shared_ptr<HttpModule> module_;
};

TEST_F(LoadedModule, ServesTheHostsPagesAcrossTheBoundary) {
  uint16_t port = FreePort();
  auto server = module_->Start(Loopback(port, true), [](const platform::HttpRequest& request) {
    auto x = request.query.find("x");
    return platform::HttpReply{
        203, "text/x-test",
        request.path + "|" + (x == request.query.end() ? "-" : x->second) + "|" + request.accept,
        "default-src 'none'"};
  });
  ASSERT_TRUE(server) << server.error().reason;
  module_.reset();  // the server keeps the module loaded
  std::string answer = Exchange(
      port, "GET /a%20b?x=1+2 HTTP/1.1\r\nHost: t\r\nAccept: a/b\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 203", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Type: text/x-test\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'\r\n"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find("\r\n\r\n/a b|1 2|a/b"), std::string::npos) << answer;
}

TEST_F(LoadedModule, AnswersFiveHundredWhenThePagesThrow) {
  uint16_t port = FreePort();
  auto server =
      module_->Start(Loopback(port, true), [](const platform::HttpRequest&) -> platform::HttpReply {
        throw std::runtime_error("page failed");
      });
  ASSERT_TRUE(server) << server.error().reason;
  std::string answer = Exchange(port, "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << answer;
  EXPECT_EQ(answer.find("Content-Security-Policy"), std::string::npos) << answer;
}

TEST_F(LoadedModule, ClosesAPeerTheHostDoesNotAdmit) {
  uint16_t port = FreePort();
  auto server = module_->Start(Loopback(port, false),
                               [](const platform::HttpRequest&) { return platform::HttpReply{}; });
  ASSERT_TRUE(server) << server.error().reason;
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\nHost: t\r\n\r\n"), "");
}

TEST_F(LoadedModule, ReportsWhyTheServerCannotStart) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  auto noPages = [](const platform::HttpRequest&) { return platform::HttpReply{}; };
  auto refused = module_->Start(Loopback(port, true), noPages);
  close(holder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason,
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  {
    auto server = module_->Start(Loopback(port, true), noPages);
    ASSERT_TRUE(server) << "listens once the port is free: " << server.error().reason;
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                  .rfind("HTTP/1.1 200", 0),
              0u);
  }

  platform::HttpSettings unreadable = Loopback(FreePort(), true);
  unreadable.webConfigPath = directory_.Path("no-such-web.yml");
  auto unconfigured = module_->Start(unreadable, noPages);
  ASSERT_FALSE(unconfigured);
  EXPECT_NE(unconfigured.error().reason.find("no-such-web.yml"), std::string::npos)
      << unconfigured.error().reason;
}

}  // namespace
