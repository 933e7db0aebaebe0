// The trust rule for what the root service reads, loads or runs.
#include "io/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_directory.h"

namespace {

using platform::posix::FolderUntrusted;
using platform::posix::OpenTrusted;

struct TrustCase {
  const char* name;
  // Arranges TOP/folder/file.conf; returns the path to open.
  std::function<std::string(const std::string& top)> arrange;
  // A non-null reason is matched as a substring of the refusal text, because the full message
  // contains the temporary path.
  const char* reason;  // in the refusal; nullptr when the file is trusted
  bool needsRoot;
};

// Builds a folder at 0755 and a file at 0640, both owned by the running user, which every rule
// accepts as long as the folders above are trusted.
std::string Plain(const std::string& top) {
  std::filesystem::create_directory(top + "/folder");
  WriteFileBytes(top + "/folder/file.conf", "x");
  chmod((top + "/folder").c_str(), 0755);
  chmod((top + "/folder/file.conf").c_str(), 0640);
  return top + "/folder/file.conf";
}

TEST(TrustedPath, OwnerModeAndLinksOfTheFileAndEveryFolderAboveIt) {
  // Uid 65534 is only used as an owner that is neither root nor the running user.
  const uid_t other = 65534;
  TrustCase cases[] = {
      {"root's file in root's folders", Plain, nullptr, false},
      {"file writable by its group",
       [](const std::string& top) {
         std::string path = Plain(top);
         chmod(path.c_str(), 0660);
         return path;
       },
       "file.conf is writable by its group", false},
      {"folder writable by others",
       [](const std::string& top) {
         std::string path = Plain(top);
         chmod((top + "/folder").c_str(), 0777);
         return path;
       },
       "/folder, which is writable by its group and by others", false},
      {"sticky folder writable by others",
       [](const std::string& top) {
         std::string path = Plain(top);
         // The sticky bit 01000 makes a world-writable folder acceptable, so this case expects no
         // reason.
         chmod((top + "/folder").c_str(), 01777);
         return path;
       },
       nullptr, false},
      {"folder above writable by its group",
       [](const std::string& top) {
         std::string path = Plain(top);
         // Group write on the folder above is refused; the message names that folder, whose
         // temporary path is only known at run time.
         chmod(top.c_str(), 0770);
         return path;
       },
       ", which is writable by its group", false},
      {"symbolic link at the end",
       [](const std::string& top) {
         std::string path = Plain(top);
         std::filesystem::create_symlink(path, top + "/folder/link.conf");
         return top + "/folder/link.conf";
       },
       "link.conf is a symbolic link", false},
      {"not a regular file",
       [](const std::string& top) {
         Plain(top);
         // The path names the folder itself, which must be refused because it is not a regular
         // file.
         return top + "/folder";
       },
       "folder is not a regular file", false},
      {"missing",
       [](const std::string& top) {
         Plain(top);
         return top + "/folder/none.conf";
       },
       "none.conf is missing", false},
      {"file of another user",
       [&](const std::string& top) {
         std::string path = Plain(top);
         EXPECT_EQ(chown(path.c_str(), other, other), 0);
         return path;
       },
       "file.conf is owned by uid 65534, not by root or the agent's user", true},
      {"folder of another user",
       [&](const std::string& top) {
         std::string path = Plain(top);
         EXPECT_EQ(chown((top + "/folder").c_str(), other, other), 0);
         return path;
       },
       "/folder, which is owned by uid 65534, not by root or the agent's user", true},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file or folder to another uid needs root, so those cases are skipped for other
    // users.
    if (c.needsRoot && geteuid() != 0) continue;
    TempDirectory top;
    // Setting top to 0755 keeps the temporary folder itself from failing every case before the
    // case's own change is checked.
    chmod(top.path().c_str(), 0755);
    std::string path = c.arrange(top.path().string());
    std::string why;
    // OpenTrusted returns a valid descriptor and leaves why empty on success; on refusal the
    // descriptor is invalid and why holds the reason.
    platform::posix::UniqueFd file = OpenTrusted(path, why);
    if (!c.reason) {
      EXPECT_TRUE(file.valid()) << why;
      EXPECT_EQ(why, "");
    } else {
      EXPECT_FALSE(file.valid());
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // Undoes any change a case made to top, so the temporary directory can be removed cleanly.
    chmod(top.path().c_str(), 0755);
  }
}

TEST(TrustedPath, FoldersAreCheckedUpToTheRoot) {
  // The root folder passes, since the upward walk of the path ends there.
  EXPECT_EQ(FolderUntrusted("/"), std::nullopt);
  TempDirectory top;
  chmod(top.path().c_str(), 0755);
  EXPECT_EQ(FolderUntrusted(top.path().string()), std::nullopt);
  std::filesystem::create_directory(top.Path("open"));
  // Mode 0757 gives write to others but not to the group, and the reason for inner must name its
  // parent /open.
  chmod(top.Path("open").c_str(), 0757);
  std::filesystem::create_directory(top.Path("open/inner"));
  std::optional<std::string> why = FolderUntrusted(top.Path("open/inner"));
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("/open is writable by others"), std::string::npos) << *why;
  // A folder that does not exist yields a reason rather than nullopt.
  EXPECT_TRUE(FolderUntrusted(top.Path("missing")));
}

}  // namespace
