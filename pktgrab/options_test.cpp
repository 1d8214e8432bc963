/*
 * Checks the option table from command line and environment through to the settings the run takes.
 * The OptionSet fixture gives each test its own Config whose environment, output and exit hooks
 * feed or record into members. That lets -license be checked without ending the test process.
 * Death tests cover the failures that logging::Fatal ends with, and pure cases pin the narrowing
 * arithmetic of -B and -s and the shape of the build line and release version.
 */
#include "pktgrab/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>

#include "pktgrab/build_info.h"
#include "pktgrab/notices.h"

namespace pktgrab {
namespace {

// One option set per test, with a chosen environment and the process exit
// and standard output replaced by records.
class OptionSet : public ::testing::Test {
 protected:
  // The hooks must be in place before configInit, since Parse reads the environment and -license
  // writes and exits through them.
  OptionSet() {
    set_.hooks.environment = [this] { return environment_; };
    set_.hooks.write_output = [this](std::string_view text) { output_ += text; };
    // Recording instead of exiting lets configInit return after -license, so the test can inspect
    // output_ and exit_status_.
    set_.hooks.exit = [this](int status) { exit_status_ = status; };
  }

  void Init(const std::vector<std::string>& arguments) { configInit(set_, values_, arguments); }

  config::Config set_;
  Options values_;
  std::vector<std::string> environment_;
  std::string output_;
  // -1 means the exit hook was never called, because 0 is what -license passes.
  int exit_status_ = -1;
};

TEST_F(OptionSet, WithoutOptionsTheRunGetsTheDefaults) {
  Init({});
  const CaptureSettings got = captureSettings(values_);
  EXPECT_EQ(got.interface, "");
  EXPECT_EQ(got.filter, "");
  // The default 2 MiB is 2 * 1048576 bytes.
  EXPECT_EQ(got.buffer_bytes, 2097152);
  EXPECT_EQ(got.snaplen, 65552);
  EXPECT_FALSE(values_.license);
  EXPECT_EQ(output_, "");
  EXPECT_EQ(exit_status_, -1);
}

TEST(CaptureSettingsTest, OptionsBecomeTheOpenersArguments) {
  Options values;
  values.interface = "eth0";
  values.filter = "udp";
  // 2048 MiB is 2^31 bytes, whose low 32 bits read as signed give INT32_MIN.
  values.buffer_mib = 2048;
  // 2^32 + 96 keeps only its low 32 bits, which are 96.
  values.snaplen = (std::uint64_t{1} << 32) + 96;
  // write_file has no setting in the table, so captureSettings never copies it.
  values.write_file = "unread";
  const CaptureSettings got = captureSettings(values);
  EXPECT_EQ(got.interface, "eth0");
  EXPECT_EQ(got.filter, "udp");
  EXPECT_EQ(got.buffer_bytes, INT32_MIN);
  EXPECT_EQ(got.snaplen, 96);
}

// The cases show that values after a flag are taken even when they start with '-', that 0x, 0b and
// 0o prefixes are parsed, and that an argument beats the environment variable of the same option.
TEST_F(OptionSet, ValuesComeFromArgumentsAndEnvironment) {
  struct {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::uint64_t buffer_mib;
    std::uint64_t snaplen;
    std::string interface;
    std::string filter;
  } cases[] = {
      {{"-i", "eth0", "-f", "-x"}, {}, 2, 65552, "eth0", "-x"},
      {{"-B", "0x10", "-s", "0"}, {}, 16, 0, "", ""},
      {{"-B=0b11", "--s=0o17"}, {}, 3, 15, "", ""},
      {{"-w", "/nowhere/file", "-p=false", "-q=false", "-n=false", "-i", "lo"},
       {},
       2,
       65552,
       "lo",
       ""},
      {{}, {"NV_F=udp port 53", "NV_I=eth1"}, 2, 65552, "eth1", "udp port 53"},
      {{"-i", "eth0"}, {"NV_I=eth1"}, 2, 65552, "eth0", ""},
      // Names from the environment are lowered, so B is out of its reach.
      {{}, {"NV_B=64", "NV_S=100"}, 2, 100, "", ""},
  };
  // A fresh set per case, because registerOptions fails when a name is already taken on the same
  // set.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + testing::PrintToString(c.environment));
    config::Config set;
    Options values;
    set.hooks.environment = [&] { return c.environment; };
    configInit(set, values, c.arguments);
    EXPECT_EQ(values.buffer_mib, c.buffer_mib);
    EXPECT_EQ(values.snaplen, c.snaplen);
    EXPECT_EQ(values.interface, c.interface);
    EXPECT_EQ(values.filter, c.filter);
  }
}

TEST_F(OptionSet, LicensePrintsTheTermsThenTheNoticesAndEnds) {
  Init({"-license"});
  // termsNotice has no trailing newline (checked below), so the "\n" here is the only separator.
  EXPECT_EQ(output_, termsNotice() + "\n" + std::string(thirdPartyNotices()));
  EXPECT_EQ(exit_status_, 0);
  EXPECT_FALSE(termsNotice().empty());
  EXPECT_NE(termsNotice().back(), '\n');
  EXPECT_NE(termsNotice().find(kCopyright), std::string::npos);
}

using OptionSetDeathTest = OptionSet;

// Parse fails before the license check runs, so -license cannot mask the error; -B is unsigned and
// rejects "-1".
TEST_F(OptionSetDeathTest, ParseErrorIsFatalEvenWithLicense) {
  EXPECT_EXIT(Init({"-license", "-B", "x"}), testing::ExitedWithCode(1),
              R"(\[FATAL\] pid\[[0-9]+\] invalid value "x" for flag -B: parse error)");
  EXPECT_EXIT(Init({"-B", "-1"}), testing::ExitedWithCode(1),
              R"(invalid value "-1" for flag -B: parse error)");
  EXPECT_EXIT(Init({"-x"}), testing::ExitedWithCode(1), "flag provided but not defined: -x");
}

TEST(BuildInfoTest, BuildLineNamesTimeToolchainAndRevision) {
  const std::string line(buildLine());
  const std::regex shape(R"(#Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] )"
                         R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} )"
                         R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4} )"
                         R"(by \S+ [0-9]+(\.[0-9]+)* for \S+ from [0-9a-f]{40})");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_TRUE(
      std::regex_match(std::string(releaseVersion()), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")))
      << releaseVersion();
}

// The product is formed on 64 bits: 4097 MiB is 2^32 + 2^20 bytes and keeps 1048576. UINT64_MAX *
// 2^20 wraps to 2^64 - 2^20, whose low half is -1048576.
TEST(ConversionTest, BufferMiBBecomeSigned32BitBytes) {
  struct {
    std::uint64_t mib;
    std::int32_t want;
  } cases[] = {
      {0, 0},
      {1, 1048576},
      {2, 2097152},
      {2047, 2146435072},
      {2048, INT32_MIN},  // refused later as a negative size
      {4095, -1048576},
      {4096, 0},
      {4097, 1048576},
      {(std::uint64_t{1} << 32) + 1, 1048576},
      {std::uint64_t{1} << 44, 0},  // the product itself wraps 64 bits
      {UINT64_MAX, -1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mib);
    EXPECT_EQ(bufferBytes(c.mib), c.want);
  }
}

// 2^31 lands on INT32_MIN, and UINT32_MAX, like UINT64_MAX, has all 32 low bits set, giving -1.
TEST(ConversionTest, SnaplenKeepsTheLow32Bits) {
  struct {
    std::uint64_t value;
    std::int32_t want;
  } cases[] = {
      {0, 0},
      {65552, 65552},
      {INT32_MAX, INT32_MAX},
      {std::uint64_t{1} << 31, INT32_MIN},
      {UINT32_MAX, -1},
      {(std::uint64_t{1} << 32) + 5, 5},
      {UINT64_MAX, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(lowInt32(c.value), c.want);
  }
}

}  // namespace
}  // namespace pktgrab
