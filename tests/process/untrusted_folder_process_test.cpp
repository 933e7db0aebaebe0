// The real agent refuses to start from a folder other users could write to,
// where they could plant or swap the files it writes as root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "agent_process.h"
#include "support/child_process.h"
#include "support/request_socket.h"
#include "support/temp_directory.h"

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(UntrustedFolderProcess, AgentSaysWhyOnStandardErrorAndLeavesNoFile) {
  struct Case {
    const char* name;
    mode_t top;          // the folder above the agent's
    mode_t folder;       // the agent's own
    const char* faulty;  // which folder is named: "top" or "folder"
    const char* problem;
  } cases[] = {
      {"writable by all, not sticky", 0755, 0777, "folder",
       "is writable by its group and by others"},
      {"writable by its group", 0755, 0775, "folder", "is writable by its group"},
      {"a folder above writable by others", 0757, 0755, "top", "is writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRequestSocket place;  // should it start after all, it stays in the test's own place
    TempDirectory top;
    TempDirectory output;
    const std::string folder = top.Path("agent");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(QUORVEL_AGENT_PATH, folder + "/QuorvelAgent");
    std::filesystem::copy_file(QUORVEL_HTTP_MODULE_PATH, folder + "/QuorvelHttp.so");
    ASSERT_EQ(chmod(top.path().c_str(), c.top), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const std::set<std::string> before = Names(folder);

    ChildProcess agent({folder + "/QuorvelAgent"}, Input::kSocket, output.Path("stderr"));
    EXPECT_EQ(agent.Wait(), 1);
    const std::string faulty = std::string(c.faulty) == "top" ? top.path().string() : folder;
    EXPECT_EQ(agent.Output(), "QuorvelAgent: not starting: " + faulty + " " + c.problem + "\n");
    EXPECT_EQ(Names(folder), before) << "no file made there";
    chmod(top.path().c_str(), 0700);
  }
}

}  // namespace
