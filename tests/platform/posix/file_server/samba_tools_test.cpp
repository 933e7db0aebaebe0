/*
 * Tests FindSambaTools and SystemSambaTools. With checks on (second argument true), a program is
 * taken only if it is root's and not writable by group or others, and each directory above it is
 * root's and not writable by others unless sticky. A link is judged by where it leads. Only the
 * first executable found under a name decides, and each refusal names the path and why.
 * SystemSambaTools searches fixed absolute directories without PATH, unless kSambaBinVariable
 * names an absolute directory.
 */
#include "file_server/samba_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
namespace fs = std::filesystem;

// The refusal text for a file owned by this uid contains "uid 65534".
constexpr uid_t kNobody = 65534;

// A mode without execute bits, such as 0644, makes the file one the search passes over.
void MakeProgram(const std::string& path, mode_t mode) {
  WriteFileBytes(path, "#!/bin/sh\nexit 0\n");
  chmod(path.c_str(), mode);
}

// bin/ and an outer directory above it, both root's and 0755, with a good smbstatus.
struct ToolTree {
  // The temporary directory is set to 0755 so that only the change each case arranges can make the
  // tree unsafe.
  ToolTree() {
    chmod(dir.path().c_str(), 0755);
    fs::create_directories(Outer() + "/bin");
    chmod(Outer().c_str(), 0755);
    chmod(Bin().c_str(), 0755);
    MakeProgram(Smbstatus(), 0755);
  }
  std::string Outer() const { return dir.Path("outer"); }
  std::string Bin() const { return Outer() + "/bin"; }
  std::string Smbstatus() const { return Bin() + "/smbstatus"; }
  TempDirectory dir;
};

TEST(SambaTools, RootTakesOnlyProgramsNoOtherUserCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership by root can be set up by root only";
  struct Case {
    const char* name;
    std::function<void(const ToolTree&)> arrange;
    bool taken;
    const char* reason;  // part of the refusal; nullptr when none is expected
  } cases[] = {
      {"root's, 0755", [](const ToolTree&) {}, true, nullptr},
      {"group may write the program", [](const ToolTree& t) { chmod(t.Smbstatus().c_str(), 0775); },
       false, "writable"},
      {"anyone may write the program",
       [](const ToolTree& t) { chmod(t.Smbstatus().c_str(), 0757); }, false, "writable"},
      {"program owned by another user",
       [](const ToolTree& t) { chown(t.Smbstatus().c_str(), kNobody, 0); }, false, "uid 65534"},
      {"anyone may write its directory", [](const ToolTree& t) { chmod(t.Bin().c_str(), 0777); },
       false, "lies in"},
      {"its directory owned by another user",
       [](const ToolTree& t) { chown(t.Bin().c_str(), kNobody, 0); }, false, "uid 65534"},
      {"anyone may write a directory further up",
       [](const ToolTree& t) { chmod(t.Outer().c_str(), 0777); }, false, "lies in"},
      {"sticky directory, as /tmp", [](const ToolTree& t) { chmod(t.Bin().c_str(), 01777); }, true,
       nullptr},
      {"link to a program in a directory anyone may write",
       [](const ToolTree& t) {
         fs::create_directory(t.dir.Path("open"));
         chmod(t.dir.Path("open").c_str(), 0777);
         MakeProgram(t.dir.Path("open/smbstatus"), 0755);
         fs::remove(t.Smbstatus());
         fs::create_symlink(t.dir.Path("open/smbstatus"), t.Smbstatus());
       },
       false, "lies in"},
  };
  // Each case gets a fresh tree so that no case's change carries into the next. No testparm is
  // ever made, so it must stay empty.
  for (const Case& c : cases) {
    ToolTree tree;
    c.arrange(tree);
    SambaToolSearch search = FindSambaTools({tree.Bin()}, true);
    EXPECT_EQ(search.tools.smbstatus, c.taken ? tree.Smbstatus() : "") << c.name;
    ASSERT_EQ(search.refusals.size(), c.reason ? 1u : 0u) << c.name;
    if (c.reason) {
      EXPECT_NE(search.refusals[0].find(tree.Smbstatus()), std::string::npos) << c.name;
      EXPECT_NE(search.refusals[0].find(c.reason), std::string::npos)
          << c.name << ": " << search.refusals[0];
    }
    EXPECT_TRUE(search.tools.testparm.empty()) << c.name;
  }
}

TEST(SambaTools, FirstFoundDecidesAndLinksAreResolved) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership by root can be set up by root only";
  ToolTree unsafe, safe;
  chmod(unsafe.Smbstatus().c_str(), 0777);
  MakeProgram(safe.Bin() + "/real-testparm", 0755);
  fs::create_symlink("real-testparm", safe.Bin() + "/testparm");
  // Being not executable, it is passed over, so the search goes on to the safe tree's testparm.
  // That is a relative link and is reported by its resolved target.
  MakeProgram(unsafe.Bin() + "/testparm", 0644);  // not executable: not found, looked on
  SambaToolSearch search = FindSambaTools({unsafe.Bin(), safe.Bin()}, true);
  EXPECT_EQ(search.tools.smbstatus, "") << "a refused program is not replaced by a later one";
  EXPECT_EQ(search.tools.testparm, safe.Bin() + "/real-testparm");
  // The one refusal is for the world-writable smbstatus.
  EXPECT_EQ(search.refusals.size(), 1u);
}

TEST(SambaTools, OtherUsersTakeWhatTheyFind) {
  ToolTree tree;
  chmod(tree.Smbstatus().c_str(), 0777);
  // With checks off, a world-writable program is taken and nothing is refused.
  SambaToolSearch search = FindSambaTools({tree.Bin()}, false);
  EXPECT_EQ(search.tools.smbstatus, tree.Smbstatus());
  EXPECT_TRUE(search.refusals.empty());
}

TEST(SambaTools, TheTestVariableReplacesTheSystemDirectories) {
  ToolTree tree;
  setenv(kSambaBinVariable, tree.Bin().c_str(), 1);
  SambaTools tools = SystemSambaTools();
  setenv(kSambaBinVariable, "relative/bin", 1);
  SambaTools relative = SystemSambaTools();
  // The variable is removed so that later tests see the system directories.
  unsetenv(kSambaBinVariable);
  EXPECT_EQ(tools.smbstatus, tree.Smbstatus());
  EXPECT_EQ(tools.testparm, "") << "not looked for in the system directories";
  // A relative directory in the variable finds nothing.
  EXPECT_EQ(relative.smbstatus, "");
}

TEST(SambaTools, SystemDirectoriesAreAbsoluteAndFixed) {
  for (const std::string& directory : kSambaSystemDirectories) {
    EXPECT_EQ(directory[0], '/') << directory;
  }
  if (access("/usr/bin/smbstatus", X_OK) != 0) GTEST_SKIP() << "smbstatus is not installed";
  unsetenv(kSambaBinVariable);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH is pointed at a nonexistent directory to show that the search ignores it, and it is
  // restored before the checks.
  setenv("PATH", "/nonexistent", 1);
  SambaTools tools = SystemSambaTools();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(tools.smbstatus, "/usr/bin/smbstatus") << "found without PATH";
}

}  // namespace
