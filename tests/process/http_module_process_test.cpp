// The real agent and its HTTP module: loaded only for the endpoint, and an
// agent without it samples on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

// Only the section header, so the agent runs with its default settings.
const std::string kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";

// Overlapping matches count, the search resuming one character after each hit.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The error_code form keeps exists from throwing; a missing file reads as empty.
std::string FileText(const std::string& path) {
  std::error_code unused;
  return std::filesystem::exists(path, unused) ? ReadFileBytes(path) : "";
}

// Until the file holds the text `times` times; false when it did not in time.
bool FileShows(const std::string& path, const std::string& text, size_t times = 1,
               std::chrono::seconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Count(FileText(path), text) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// What the process has mapped of the libraries the endpoint needs.
std::vector<std::string> EndpointLibraries(pid_t pid) {
  std::vector<std::string> found;
  std::string maps = ReadFileBytes("/proc/" + std::to_string(pid) + "/maps");
  // "libcrypt." keeps its dot so that libcrypto does not match it.
  for (const char* library : {"libssl", "libcrypto", "libyaml-cpp", "libcrypt.", "QuorvelHttp.so"})
    if (maps.find(library) != std::string::npos) found.push_back(library);
  return found;
}

TEST(HttpModuleProcess, AgentLinksNoEndpointLibraryAndMapsThemOnlyWithTheEndpointOn) {
  int status = -1;
  // ldd lists what the program links, which must include none of these libraries.
  std::string linked = RunAndCapture({"ldd", QUORVEL_AGENT_PATH}, &status);
  ASSERT_EQ(status, 0) << linked;
  for (const char* library : {"libssl", "libcrypto", "libyaml-cpp", "libcrypt."})
    EXPECT_EQ(linked.find(library), std::string::npos) << library << " in\n" << linked;

  AgentProcess off(kSettingsHeader);
  ASSERT_TRUE(off.WaitForNotification("READY=1"));
  // An agent started without a listen address for the endpoint must have none of them mapped once
  // ready.
  EXPECT_EQ(EndpointLibraries(off.pid()), std::vector<std::string>{});

  int port = FreePort();
  TempDirectory place;
  AgentProcess on(kSettingsHeader, {{"QUORVEL_METRICS_LISTEN", "127.0.0.1:" + std::to_string(port)},
                                    {"QUORVEL_REQUEST_SOCKET", place.Path("request.sock")}});
  ASSERT_TRUE(on.WaitForNotification("READY=1"));
  // The libraries are checked only after the log shows the endpoint, when the module has been
  // loaded.
  ASSERT_TRUE(FileShows(on.FilePath("QuorvelAgent.1.log"), "metrics endpoint on 127.0.0.1:"))
      << FileText(on.FilePath("QuorvelAgent.1.log"));
  std::vector<std::string> mapped = EndpointLibraries(on.pid());
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), "QuorvelHttp.so"), mapped.end());
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), "libssl"), mapped.end());
}

// Without a file server each sample is a failed counter read, which the log shows.
TEST(HttpModuleProcess, AgentWithoutItsModuleLogsWhyAndSamplesOn) {
  TempDirectory directory;
  // The agent is copied alone into an empty folder, so the module it looks for next to itself is
  // missing.
  std::string program = directory.Path("QuorvelAgent");
  std::filesystem::copy_file(QUORVEL_AGENT_PATH, program);
  WriteFileBytes(directory.Path("agent.conf"), kSettingsHeader);
  // Every path points into the temp folder and every port is free; the file server configuration
  // names a file that does not exist.
  ChildProcess agent({"env", "QUORVEL_SETTINGS=" + directory.Path("agent.conf"),
                      "QUORVEL_REQUEST_SOCKET=" + directory.Path("request.sock"),
                      "QUORVEL_CONSOLE_PORT=" + std::to_string(FreePort()),
                      "QUORVEL_SMB_CONF=" + directory.Path("none"),
                      "QUORVEL_METRICS_LISTEN=127.0.0.1:" + std::to_string(FreePort()), program},
                     Input::kSocket, directory.Path("agent.out"));
  std::string log = directory.Path("QuorvelAgent.1.log");
  EXPECT_TRUE(FileShows(log, "metrics endpoint not started: the HTTP module " +
                                 directory.Path("QuorvelHttp.so") + " is missing"))
      << FileText(log);
  // Two failed counter reads within 40 s show that sampling goes on after the module failed.
  EXPECT_TRUE(FileShows(log, "NetStatisticsGet", 2, 40s)) << FileText(log);
  EXPECT_TRUE(agent.Running()) << agent.Output();
}

}  // namespace
