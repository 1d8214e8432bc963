#include "base/strings.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/system_error.h"

namespace base {
namespace {

TEST(SystemErrorText, EveryMessageStartsInLowerCase) {
  const struct {
    int errnum;
    const char* want;
  } cases[] = {
      {EACCES, "permission denied"},
      {ENOENT, "no such file or directory"},
      {EISDIR, "is a directory"},
      {EBADF, "bad file descriptor"},
      {0, "success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(SystemErrorText(c.errnum), c.want);
  }
}

TEST(AsciiLower, LeavesEverythingButCapitalsAlone) {
  EXPECT_EQ(AsciiLower("X-Amz-Date: AZ@[`{\xC3\x89"), "x-amz-date: az@[`{\xC3\x89");
}

TEST(SplitAtCommas, KeepsEmptyPieces) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitAtCommas(c.text), c.want);
  }
}

TEST(ParseWholeNumber, TakesOnlyAWholeNumberInRange) {
  const struct {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"1", 1},
      {"10000", 10000},
      {"0", std::nullopt},
      {"10001", std::nullopt},
      {"+3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3x", std::nullopt},
      {"", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseWholeNumber(c.text, 1, 10000), c.want);
  }
}

}  // namespace
}  // namespace base
