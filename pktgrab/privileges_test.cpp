#include "pktgrab/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace pktgrab {
namespace {

// The fields of /proc/self/status that describe privilege.
std::map<std::string, std::string> privilegeStatus() {
  std::map<std::string, std::string> fields;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key.starts_with("Cap") || key == "NoNewPrivs") {
      fields[key] = line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return fields;
}

// Leaves the calling thread with exactly CAP_NET_RAW in its effective,
// permitted, inheritable and ambient sets, as the deployed program starts.
void keepOnlyNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  data[0].effective = data[0].permitted = data[0].inheritable = 1U << CAP_NET_RAW;
  if (syscall(SYS_capset, &header, data) != 0 ||
      prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) != 0) {
    std::perror("setting up CAP_NET_RAW only");
    std::_Exit(3);
  }
}

// Runs in a child: drops, then exits 0 when /proc/self/status shows the
// expected sets, printing what differs otherwise.
void dropAndCheck(bool bounding_emptied) {
  const std::string full_bounding = privilegeStatus()["CapBnd"];
  if (base::Error error = dropPrivileges()) {
    std::fprintf(stderr, "dropPrivileges: %s\n", error.message().c_str());
    std::_Exit(2);
  }
  auto status = privilegeStatus();
  const std::string zero = "0000000000000000";
  std::map<std::string, std::string> want = {{"CapEff", zero},
                                             {"CapPrm", zero},
                                             {"CapInh", zero},
                                             {"CapAmb", zero},
                                             {"CapBnd", bounding_emptied ? zero : full_bounding},
                                             {"NoNewPrivs", "1"}};
  bool ok = true;
  for (const auto& [key, value] : want) {
    if (status[key] != value) {
      std::fprintf(stderr, "%s is %s, want %s\n", key.c_str(), status[key].c_str(), value.c_str());
      ok = false;
    }
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(PrivilegesTest, StartsFromFullPrivilege) {
  ASSERT_EQ(geteuid(), 0u) << "the privilege tests need root";
  const base::Result<CapabilitySets> sets = currentCapabilities();
  ASSERT_TRUE(sets) << sets.error().message();
  ASSERT_TRUE(sets->effective >> CAP_SETPCAP & 1) << "the tests need CAP_SETPCAP";
}

// With CAP_SETPCAP everything goes, the bounding set too, also when it is
// only permitted, as after confineFromStart.
TEST(PrivilegesDeathTest, DropsEverySetWithSetpcap) {
  EXPECT_EXIT(dropAndCheck(/*bounding_emptied=*/true), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (base::Error error = confineFromStart()) std::_Exit(2);
        dropAndCheck(/*bounding_emptied=*/true);
      },
      testing::ExitedWithCode(0), "");
}

// As deployed (CAP_NET_RAW only, ambient), the bounding set cannot be
// touched; that is no failure, and the other sets still empty.
TEST(PrivilegesDeathTest, DropsWhatItMayWithNetRawOnly) {
  EXPECT_EXIT(
      {
        keepOnlyNetRaw();
        dropAndCheck(/*bounding_emptied=*/false);
      },
      testing::ExitedWithCode(0), "");
}

const std::string kZero = "0000000000000000";
const std::string kNetRaw = "0000000000002000";

// Prints what differs from want; true when nothing does.
bool statusIs(const char* when, const std::map<std::string, std::string>& want) {
  auto status = privilegeStatus();
  bool ok = true;
  for (const auto& [key, value] : want) {
    if (status[key] != value) {
      std::fprintf(stderr, "%s: %s is %s, want %s\n", when, key.c_str(), status[key].c_str(),
                   value.c_str());
      ok = false;
    }
  }
  return ok;
}

// Runs in a child that holds CAP_NET_RAW as deployed: confines, then exits
// 0 when CAP_NET_RAW is only permitted, nothing is left for a program the
// process starts to inherit, and the process is no longer dumpable.
void confineAndCheck() {
  keepOnlyNetRaw();
  if (base::Error error = confineFromStart()) {
    std::fprintf(stderr, "confineFromStart: %s\n", error.message().c_str());
    std::_Exit(2);
  }
  bool ok = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
  if (!ok) std::fprintf(stderr, "still dumpable\n");
  ok = statusIs("confined", {{"CapEff", kZero},
                             {"CapPrm", kNetRaw},
                             {"CapInh", kZero},
                             {"CapAmb", kZero},
                             {"NoNewPrivs", "1"}}) &&
       ok;
  std::_Exit(ok ? 0 : 1);
}

TEST(PrivilegesDeathTest, ConfiningLeavesNetRawOnlyPermittedAndGivesNothingToChildren) {
  EXPECT_EXIT(confineAndCheck(), testing::ExitedWithCode(0), "");
}

// Runs in a confined child, with CAP_NET_RAW permitted or not: the raise
// puts in effect what is permitted and nothing else, for the object's
// lifetime only.
void raiseAndCheck(bool permitted) {
  keepOnlyNetRaw();
  if (!permitted) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0) std::_Exit(3);
  }
  if (base::Error error = confineFromStart()) std::_Exit(2);
  const std::string held = permitted ? kNetRaw : kZero;
  bool ok = true;
  {
    base::Result<RaisedNetRaw> raised = RaisedNetRaw::raise();
    if (!raised) {
      std::fprintf(stderr, "raise: %s\n", raised.error().message().c_str());
      std::_Exit(2);
    }
    ok = statusIs("raised", {{"CapEff", held}, {"CapPrm", held}, {"CapInh", kZero}});
  }
  ok = statusIs("lowered", {{"CapEff", kZero}, {"CapPrm", held}}) && ok;
  std::_Exit(ok ? 0 : 1);
}

TEST(PrivilegesDeathTest, RaisesNetRawForItsLifetimeOnly) {
  EXPECT_EXIT(raiseAndCheck(/*permitted=*/true), testing::ExitedWithCode(0), "");
}

TEST(PrivilegesDeathTest, RaisingWhatIsNotPermittedRaisesNothing) {
  EXPECT_EXIT(raiseAndCheck(/*permitted=*/false), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pktgrab
