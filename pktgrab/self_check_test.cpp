#include "pktgrab/self_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace pktgrab {
namespace {

constexpr uid_t kNobody = 65534;
constexpr UserIds kNobodyIds{kNobody, kNobody, kNobody};

// A directory holding an executable and links to it, as /proc/self/exe
// links to the running program.
class SelfCheck : public ::testing::Test {
 protected:
  std::string MakeExecutable(const std::string& name, mode_t mode) {
    const std::string path = temp_.Write(name, "#!/bin/true\n");
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string LinkTo(const std::string& target) {
    const std::string link = dir_ + "/exe";
    EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
    return link;
  }

  test_support::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(SelfCheck, AnyRootIdIsRefusedBeforeTheFileIsLookedAt) {
  const std::string link = LinkTo(MakeExecutable("pktgrab", 0500));
  // A process may take its real or saved id as its effective one at will.
  for (const UserIds& ids :
       {UserIds{0, 0, 0}, UserIds{kNobody, 0, kNobody}, UserIds{0, kNobody, kNobody},
        UserIds{kNobody, kNobody, 0}, UserIds{0, kNobody, 0}}) {
    SCOPED_TRACE(testing::Message() << ids.real << "/" << ids.effective << "/" << ids.saved);
    EXPECT_EQ(checkSelf(ids, link).message(), "pktgrab must not run as root");
    EXPECT_EQ(checkSelf(ids, dir_ + "/no-such-link").message(), "pktgrab must not run as root");
  }
}

TEST_F(SelfCheck, OtherUsersGetThePermissionCheckOfTheLinkTarget) {
  const std::string path = MakeExecutable("pktgrab", 0500);
  const std::string link = LinkTo(path);
  EXPECT_TRUE(checkSelf(kNobodyIds, link).ok()) << checkSelf(kNobodyIds, link).message();

  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  EXPECT_EQ(checkSelf(kNobodyIds, link).message(),
            "File permissions for \"" + path + R"(" are "rwxr-xr-x" and expected "r-x------")");
}

TEST_F(SelfCheck, DeletedMarkIsDroppedFromTheTarget) {
  const std::string path = MakeExecutable("pktgrab", 0500);
  const std::string link = LinkTo(path + " (deleted)");
  EXPECT_EQ(executablePath(link), path);
}

// As /proc/self/exe after the running file was replaced: the link leads to
// the running file, while its text names the path where another file now
// lies. The running file's mode counts; the path names it in the message.
TEST_F(SelfCheck, TheFileTheLinkLeadsToIsCheckedNotTheOneAtItsPath) {
  const std::string path = MakeExecutable("pktgrab", 0500);
  const std::string running = MakeExecutable("pktgrab (deleted)", 0700);
  const std::string link = LinkTo(running);
  EXPECT_EQ(checkSelf(kNobodyIds, link).message(),
            "File permissions for \"" + path + R"(" are "rwx------" and expected "r-x------")");

  ASSERT_EQ(chmod(running.c_str(), 0500), 0);
  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  EXPECT_TRUE(checkSelf(kNobodyIds, link).ok()) << checkSelf(kNobodyIds, link).message();

  ASSERT_EQ(unlink(running.c_str()), 0);
  EXPECT_EQ(checkSelf(kNobodyIds, link).message(),
            "Could not stat() file \"" + path + "\": no such file or directory");
}

TEST_F(SelfCheck, UnreadableLinkNamesTheCause) {
  const std::string missing = dir_ + "/no-such-link";
  EXPECT_EQ(checkSelf(kNobodyIds, missing).message(),
            "Could not find executable name: readlink " + missing + ": no such file or directory");
  const std::string plain = MakeExecutable("plain", 0500);
  EXPECT_EQ(checkSelf(kNobodyIds, plain).message(),
            "Could not find executable name: readlink " + plain + ": invalid argument");
}

TEST(SelfCheckProcess, ReportsThisProcessAsTheKernelSeesIt) {
  const base::Result<std::string> found = executablePath("/proc/self/exe");
  ASSERT_TRUE(found) << found.error().message();
  const std::string& path = *found;
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  uid_t real = 0, effective = 0, saved = 0;
  ASSERT_EQ(getresuid(&real, &effective, &saved), 0);
  if (real == 0 || effective == 0 || saved == 0) {
    EXPECT_EQ(checkSelf().message(), "pktgrab must not run as root");
  } else {
    // A freshly linked binary is never r-x------, so the check must name it.
    EXPECT_EQ(checkSelf().message().rfind("File permissions for \"" + path + "\" are ", 0), 0u)
        << checkSelf().message();
  }
}

}  // namespace
}  // namespace pktgrab
