/*
 * Checks that setnonblock_fd sets or clears only O_NONBLOCK, keeping the append flag and
 * write-only access mode, and that it returns -1 on a closed or negative descriptor.
 */
#include "proto/pcap/pcap_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace capture {
namespace {

TEST(SetnonblockFdTest, SwitchesOnlyNonBlockingMode) {
  const test_support::TempDir temp;
  const int descriptor = open(temp.Write("file", "").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);

  struct {
    int nonblocking;
    bool wantNonBlocking;
  } cases[] = {{1, true}, {1, true}, {0, false}, {0, false}, {7, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonblocking);
    ASSERT_EQ(setnonblock_fd(descriptor, c.nonblocking), 0);
    const int flags = fcntl(descriptor, F_GETFL);
    EXPECT_EQ((flags & O_NONBLOCK) != 0, c.wantNonBlocking);
    EXPECT_NE(flags & O_APPEND, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
  }
  close(descriptor);

  EXPECT_EQ(setnonblock_fd(descriptor, 0), -1);
  EXPECT_EQ(setnonblock_fd(-1, 1), -1);
}

}  // namespace
}  // namespace capture
