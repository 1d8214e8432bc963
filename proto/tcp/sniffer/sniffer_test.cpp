#include "proto/tcp/sniffer/sniffer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "log/log.h"
#include "proto/pcap/descriptor_test_support.h"

namespace sniffer {
namespace {

using ::testing::HasSubstr;

// Opening "lo" needs CAP_NET_RAW: without it these tests fail, they do not
// skip. Log lines go to a memory file that each test reads back.
class OpenLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = memfd_create("log", 0);
    ASSERT_GE(log_, 0);
    logging::SharedLogger().SetDescriptor(log_);
  }
  void TearDown() override {
    logging::SharedLogger().SetDescriptor(STDERR_FILENO);
    close(log_);
  }

  // The lines logged since the last call, without their date and time.
  std::string TakeLog() {
    std::string written;
    char buffer[4096];
    ssize_t n;
    while ((n = pread(log_, buffer, sizeof buffer, offset_)) > 0) {
      written.append(buffer, static_cast<std::size_t>(n));
      offset_ += n;
    }
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(written, stamp, "");
  }

  static std::string Warning(const std::string& text) {
    return "[WARN] pid[" + std::to_string(getpid()) + "] " + text + "\n";
  }

  int log_ = -1;
  off_t offset_ = 0;
};

TEST_F(OpenLiveTest, ReadTimeoutNeverBelowTheFloor) {
  EXPECT_EQ(readTimeoutFloor, 10);
  struct {
    std::int32_t timeout;
    std::int32_t want;
  } cases[] = {{0, 10}, {-5, 10}, {INT32_MIN, 10}, {9, 10}, {10, 10}, {11, 11}, {250, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    base::Result<std::unique_ptr<capture::Pcap>> opened =
        CustomPcapOpenLive("lo", 1 << 20, 65535, false, c.timeout);
    ASSERT_TRUE(opened) << "opening a live capture on \"lo\" failed with "
                        << opened.error().message()
                        << ": this test needs CAP_NET_RAW, run it as root";
    capture::Pcap* pcap = opened->get();
    ASSERT_NE(pcap, nullptr);
    EXPECT_EQ(pcap->Timeout, c.want);
    EXPECT_EQ(pcap->Snaplen, 65535);
    EXPECT_EQ(pcap->Device, "lo");
    EXPECT_EQ(pcap->Datalink(), DLT_EN10MB);
    pcap->Close();
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(OpenLiveTest, FailingStepIsLoggedAndLeavesNothingOpen) {
  // libpcap on Linux accepts any name at creation and learns only at
  // activation that no such interface exists (-5, PCAP_ERROR_NO_SUCH_DEVICE).
  // libpcap 1.10 leaves the eventfd of a handle closed before activation
  // open: only activation installs the clean-up that closes it.
  struct {
    const char* name;
    std::string device;
    std::int32_t bufferSize;
    std::string want;
    std::string label;
    std::string libpcapSays;  // the line before the step's, for a failed activation
    int leftOpenByLibpcap;
  } cases[] = {
      {"negative buffer size", "lo", -1, "negative buffer size", "SetBufferSize failed:", "", 1},
      {"no such interface", "nosuchif0", 1 << 20, "(errnum=-5)",
       "Activate failed:", "libpcap: No such device exists", 0},
      {"name longer than IFNAMSIZ", std::string(IFNAMSIZ + 4, 'x'), 1 << 20, "(errnum=-5)",
       "Activate failed:", "libpcap: No such device exists", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = capture::test_support::OpenDescriptors();
    const base::Result<std::unique_ptr<capture::Pcap>> opened =
        CustomPcapOpenLive(c.device, c.bufferSize, 65535, false, 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.want);
    EXPECT_EQ(TakeLog(), (c.libpcapSays.empty() ? "" : Warning(c.libpcapSays)) +
                             Warning(c.label + " " + c.want));
    EXPECT_LE(capture::test_support::OpenDescriptors(), before + c.leftOpenByLibpcap);
  }
}

TEST_F(OpenLiveTest, RefusedCreateIsLoggedWithLibpcapsText) {
  // libpcap on Linux refuses a name at creation only when it cannot open
  // the socket it asks about time-stamp types with; out of descriptors, it
  // refuses. One open beforehand, for sanitizer runtimes that need a
  // descriptor of their own the first time they check a type.
  ASSERT_TRUE(CustomPcapOpenLive("lo", 1 << 20, 65535, false, 0).has_value());
  TakeLog();
  capture::test_support::NoFreeDescriptors exhausted;
  ASSERT_TRUE(exhausted.ok());
  char direct[PCAP_ERRBUF_SIZE] = {};
  pcap_t* refused = pcap_create("lo", direct);
  const base::Result<std::unique_ptr<capture::Pcap>> opened =
      CustomPcapOpenLive("lo", 1 << 20, 65535, false, 0);
  exhausted.Restore();

  ASSERT_EQ(refused, nullptr);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), direct);
  EXPECT_THAT(opened.error().message(), HasSubstr(std::strerror(EMFILE)));
  EXPECT_EQ(TakeLog(), Warning(std::string("Create failed: ") + direct));
}

// IFF_PROMISC of lo, as the kernel reports it while packet sockets ask for
// promiscuous mode.
bool LoopbackPromiscuous() {
  std::ifstream flags("/sys/class/net/lo/flags");
  unsigned long value = 0;
  flags >> std::hex >> value;
  return (value & IFF_PROMISC) != 0;
}

TEST_F(OpenLiveTest, PromiscuousModeOnlyWhenAsked) {
  ASSERT_FALSE(LoopbackPromiscuous()) << "something else holds lo in promiscuous mode";
  for (const bool promisc : {false, true}) {
    SCOPED_TRACE(promisc);
    const base::Result<std::unique_ptr<capture::Pcap>> opened =
        CustomPcapOpenLive("lo", 1 << 20, 65535, promisc, 0);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(LoopbackPromiscuous(), promisc);
    (*opened)->Close();
    EXPECT_FALSE(LoopbackPromiscuous());
  }
}

}  // namespace
}  // namespace sniffer
