/*
 * Tests for CheckExePermissions and PermissionText. The ExeFiles fixture writes a small script
 * into a temporary directory and sets its mode. Each case then compares the returned error's
 * message, or its ok(), with the expected text. The cases cover strict and lenient modes, the
 * quoting of odd paths, the following of links and the failures of stat.
 */
#include "pktgrab/client/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace client {
namespace {

// A fresh directory of files whose modes the tests set.
class ExeFiles : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, mode_t mode) {
    const std::string path = temp_.Write(name, "#!/bin/true\n");
    // EXPECT rather than ASSERT, so a failed chmod is reported and the case still runs.
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  test_support::TempDir temp_;
  // Declared after temp_, so temp_ is already constructed when its Path() is read here.
  const std::string dir_ = temp_.Path();
};

TEST_F(ExeFiles, StrictModeAcceptsOnlyOwnerReadExecute) {
  struct {
    mode_t mode;
    const char* actual;  // nullptr: the check passes
  } cases[] = {
      {0500, nullptr},     {04500, nullptr},  // set-user-id is not a permission bit
      {02500, nullptr},    {01500, nullptr},    {0700, "rwx------"},
      {0400, "r--------"},  // a subset is not enough
      {0100, "--x------"}, {0555, "r-xr-xr-x"}, {0510, "r-x--x---"},
      {0501, "r-x-----x"}, {0000, "---------"}, {04755, "rwxr-xr-x"},
  };
  for (const auto& c : cases) {
    // The trace shows the mode in octal, matching the table.
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string path = MakeFile("pktgrab", c.mode);
    const base::Error got = CheckExePermissions(path, true);
    if (c.actual == nullptr) {
      EXPECT_TRUE(got.ok()) << got.message();
    } else {
      // The expected mode in the message is always r-x------, whatever the case.
      EXPECT_EQ(got.message(), "File permissions for \"" + path + "\" are \"" + c.actual +
                                   "\" and expected \"r-x------\"");
    }
  }
}

// 0000 passes because granting nothing stays within r-x------. 0200 fails on the write bit alone.
TEST_F(ExeFiles, LenientModeAcceptsAnythingWithinOwnerReadExecute) {
  struct {
    mode_t mode;
    const char* actual;  // nullptr: the check passes
  } cases[] = {
      {0500, nullptr},     {0400, nullptr},     {0100, nullptr},
      {0000, nullptr},     {04500, nullptr},    {0700, "rwx------"},
      {0540, "r-xr-----"}, {0505, "r-x---r-x"}, {0200, "-w-------"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string path = MakeFile("pktgrab", c.mode);
    const base::Error got = CheckExePermissions(path, false);
    if (c.actual == nullptr) {
      EXPECT_TRUE(got.ok()) << got.message();
    } else {
      EXPECT_EQ(got.message(), "File permissions for \"" + path + "\" are \"" + c.actual +
                                   "\" and expected \"r-x------\"");
    }
  }
}

TEST_F(ExeFiles, PathsAreQuotedInMessages) {
  // The test expects the quote and the newline in the name to come back escaped as \" and \n by
  // %q.
  const std::string path = MakeFile("odd \"name\"\n", 0755);
  EXPECT_EQ(CheckExePermissions(path, true).message(),
            "File permissions for \"" + dir_ +
                R"(/odd \"name\"\n" are "rwxr-xr-x" and expected "r-x------")");
}

// After the target's mode changes to 0700, the same link fails. The status is read anew on each
// call and belongs to the target, while the message names the link.
TEST_F(ExeFiles, LinksAreFollowedToTheRealFile) {
  const std::string target = MakeFile("real", 0500);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(CheckExePermissions(link, true).ok());

  ASSERT_EQ(chmod(target.c_str(), 0700), 0);
  EXPECT_EQ(CheckExePermissions(link, true).message(),
            "File permissions for \"" + link + R"(" are "rwx------" and expected "r-x------")");
}

// A dangling link fails as missing because stat follows it, and a path through a regular file
// fails as not a directory. Both modes give the same message, because stat fails before the mode
// is looked at.
TEST_F(ExeFiles, UnreadableStatusGivesTheSystemReason) {
  const std::string file = MakeFile("plain", 0500);
  const std::string dangling = dir_ + "/dangling";
  ASSERT_EQ(symlink((dir_ + "/gone").c_str(), dangling.c_str()), 0);
  struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_ + "/missing", "no such file or directory"},
      {dangling, "no such file or directory"},
      {file + "/child", "not a directory"},
      {"", "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckExePermissions(c.path, true).message(),
              "Could not stat() file \"" + c.path + "\": " + c.reason);
    EXPECT_EQ(CheckExePermissions(c.path, false).message(),
              "Could not stat() file \"" + c.path + "\": " + c.reason);
  }
}

// The S_IFREG | 07644 case shows that the file type and the set-id and sticky bits leave the text
// unchanged.
TEST(PermissionTextTest, ListsOwnerGroupOthers) {
  struct {
    mode_t mode;
    const char* want;
  } cases[] = {
      {0, "---------"},    {0500, "r-x------"}, {0750, "rwxr-x---"},
      {0421, "r---w---x"}, {0777, "rwxrwxrwx"}, {S_IFREG | 07644, "rw-r--r--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PermissionText(c.mode), c.want);
  }
}

}  // namespace
}  // namespace client
