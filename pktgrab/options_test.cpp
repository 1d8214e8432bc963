#include "pktgrab/options.h"

#include <gmock/gmock.h>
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
  OptionSet() {
    set_.hooks.environment = [this] { return environment_; };
    set_.hooks.write_output = [this](std::string_view text) { output_ += text; };
    set_.hooks.exit = [this](int status) { exit_status_ = status; };
  }

  void Init(std::vector<std::string> arguments) { configInit(set_, values_, std::move(arguments)); }

  config::Config set_;
  Options values_;
  std::vector<std::string> environment_;
  std::string output_;
  int exit_status_ = -1;
};

TEST_F(OptionSet, WithoutOptionsTheRunGetsTheDefaults) {
  Init({});
  EXPECT_EQ(values_.buffer_mib, 2u);
  EXPECT_EQ(bufferBytes(values_.buffer_mib), 2097152);
  EXPECT_EQ(values_.snaplen, 65552u);
  EXPECT_EQ(lowInt32(values_.snaplen), 65552);
  EXPECT_EQ(values_.interface, "");
  EXPECT_EQ(values_.filter, "");
  EXPECT_EQ(values_.write_file, "");
  EXPECT_TRUE(values_.quiet);
  EXPECT_TRUE(values_.no_promisc);
  EXPECT_TRUE(values_.pcapng);
  EXPECT_FALSE(values_.license);
  EXPECT_EQ(output_, "");
  EXPECT_EQ(exit_status_, -1);
}

TEST_F(OptionSet, IdentityIsTheTools) {
  Init({});
  EXPECT_EQ(set_.Name, "pktgrab");
  EXPECT_EQ(set_.Version.String(), "1.9.124");
  EXPECT_EQ(set_.Synopsis, "a packet-capture helper that writes a pcap stream to standard output");
  EXPECT_EQ(set_.EnvPrefix, "NV");
  EXPECT_EQ(set_.ConfigFile, "");
  EXPECT_EQ(set_.ParameterStorePrefix, "");
  EXPECT_EQ(set_.BuildVersion, buildLine());
  EXPECT_THAT(set_.hidden(), testing::ElementsAre("h", "build-version", "license", "q", "p", "n"));
}

TEST_F(OptionSet, ToolOptionsCarryTheirDefaultsAndUsage) {
  Init({});
  struct {
    const char* name;
    const char* default_text;
    const char* usage;
  } cases[] = {
      {"license", "false", "Print the usage terms of this program"},
      {"B", "2", "Capture buffer size, in MiB"},
      {"s", "65552", "Capture snapshot length, in bytes"},
      {"i", "", "Network interface name"},
      {"f", "", "Packet filter in libpcap filter syntax"},
      {"w", "", "Name of file to save"},
      {"q", "true", "(no effect) Be quiet"},
      {"p", "true", "(no effect) Don't capture in promiscuous mode"},
      {"n", "true", "(no effect) Use pcapng format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Flag* flag = set_.flags()->Lookup(c.name);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->default_text, c.default_text);
    EXPECT_EQ(flag->usage, c.usage);
  }
  // The built-in options plus the nine of the tool, nothing else.
  EXPECT_EQ(set_.flags()->Flags().size(), 8u + 9u);
}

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
  EXPECT_EQ(output_, termsNotice() + "\n" + std::string(thirdPartyNotices()));
  EXPECT_EQ(exit_status_, 0);
  EXPECT_FALSE(termsNotice().empty());
  EXPECT_NE(termsNotice().back(), '\n');
  EXPECT_NE(termsNotice().find(kCopyright), std::string::npos);
}

using OptionSetDeathTest = OptionSet;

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
