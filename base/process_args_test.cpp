#include "base/process_args.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace base {
namespace {

// The kernel's record of argv is the reference the capture must match.
TEST(ProcessArgsTest, MatchesTheKernelsArgumentList) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> all;
  std::size_t start = 0;
  for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    all.push_back(raw.substr(start, end - start));
  }
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(ProcessArguments(), std::vector<std::string>(all.begin() + 1, all.end()));
}

}  // namespace
}  // namespace base
