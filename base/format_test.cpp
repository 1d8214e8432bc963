/*
 * Checks how Format renders each kind of argument and each conversion letter. It also checks that
 * missing arguments or a trailing '%' show up in the output instead of failing.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Named {
  std::string String() const { return "named"; }
};

TEST(FormatTest, RendersEachConversion) {
  EXPECT_EQ(Format("CustomPcapOpenLive(%s) failed: %s", "eth0", Error("boom")),
            "CustomPcapOpenLive(eth0) failed: boom");
  EXPECT_EQ(Format("[%s] Applying filter [%d]: %s", std::string("lo"), 4u, ""),
            "[lo] Applying filter [4]: ");
  EXPECT_EQ(Format("File permissions for %q are %q", "/a \"b\"", "rwx"),
            R"(File permissions for "/a \"b\"" are "rwx")");
  EXPECT_EQ(Format("%s version %v", "pktgrab", Named{}), "pktgrab version named");
  // %% uses up no argument, so the first %d takes -5 and the second takes 2^40, which is
  // 1099511627776.
  EXPECT_EQ(Format("%d%% of %d", -5, std::int64_t{1} << 40), "-5% of 1099511627776");
}

TEST(FormatTest, MissingArgumentShowsInsteadOfFailing) {
  EXPECT_EQ(Format("a %s b %d"), "a %!s b %!d");
  EXPECT_EQ(Format("trailing %"), "trailing %");
}

}  // namespace
}  // namespace base
