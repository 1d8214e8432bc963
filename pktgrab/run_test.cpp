/*
 * Tests filterFallback and dropReport as pure functions, then installFilter on a live loopback
 * handle, and last the rewrite path in a child process that has an empty /etc/protocols. The live
 * tests first ask libpcap directly what it makes of an expression, so the error they expect comes
 * from the same handle that installFilter uses. Each live fixture opens a fresh handle in SetUp
 * and closes it in TearDown. The live and death tests need root.
 */
#include "pktgrab/run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "proto/tcp/sniffer/sniffer.h"

namespace pktgrab {
namespace {

TEST(FilterFallbackTest, RewritesOnlyTheFirstEscapedTcpAfterUnknownProto) {
  const base::Error unknown("unknown ip proto 'tcp'");
  struct {
    base::Error error;
    std::string expression;
    std::optional<std::string> want;
  } cases[] = {
      {unknown, R"(ip proto \tcp)", "tcp"},
      {unknown, R"(ip proto \tcp and port 80)", "tcp and port 80"},
      {unknown, R"(host a and ip proto \tcp or ip proto \tcp)",
       R"(host a and tcp or ip proto \tcp)"},
      {base::Error("x: unknown ip proto 'tcp' y"), R"(ip proto \tcp)", "tcp"},
      {unknown, R"(ip proto \udp)", std::nullopt},
      {unknown, "ip proto tcp", std::nullopt},
      {unknown, R"(ip  proto \tcp)", std::nullopt},
      {unknown, "", std::nullopt},
      {base::Error("syntax error"), R"(ip proto \tcp)", std::nullopt},
      {base::Error("Unknown IP proto"), R"(ip proto \tcp)", std::nullopt},
      {base::Error(), R"(ip proto \tcp)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message() + " | " + c.expression);
    EXPECT_EQ(filterFallback(c.error, c.expression), c.want);
  }
}

// Each count pair is received and then dropped. Only the difference since the filter counts,
// modulo 2^32: 704 - 4294967000 wraps to 1000 received, and 10 - 4294967290 wraps to 16 dropped.
TEST(DropReportTest, SaysWhatTheKernelDroppedSinceTheFilter) {
  struct {
    capture::CaptureCounts at_filter, at_stop;
    std::optional<std::string> want;
  } cases[] = {
      {{0, 0}, {5000, 0}, std::nullopt},
      // Drops before the filter was in place were of packets nobody asked for.
      {{900, 40}, {5900, 40}, std::nullopt},
      {{900, 40},
       {250900, 2451},
       "the kernel dropped 2411 of 250000 packets for want of room in the capture buffer; "
       "raise -B"},
      // The kernel's 32-bit counters wrapped during the capture.
      {{4294967000u, 4294967290u},
       {704, 10},
       "the kernel dropped 16 of 1000 packets for want of room in the capture buffer; raise -B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_stop.dropped);
    EXPECT_EQ(dropReport(c.at_filter, c.at_stop), c.want);
  }
}

// Records a non-fatal failure and returns nullptr, so each caller decides: SetUp asserts, and the
// child exits 13.
std::unique_ptr<capture::Pcap> openLoopback() {
  base::Result<std::unique_ptr<capture::Pcap>> opened =
      sniffer::CustomPcapOpenLive("lo", 2 << 20, 65552, false, 0);
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return nullptr;
  }
  return std::move(*opened);
}

// A live handle on the loopback interface; needs CAP_NET_RAW.
class LiveFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "a live capture needs root";
    handle_ = openLoopback();
    ASSERT_NE(handle_, nullptr);
  }
  // The handle may be null when SetUp stopped at one of its asserts.
  void TearDown() override {
    if (handle_) handle_->Close();
  }

  // What libpcap says about the expression on its own.
  base::Error Rejection(const std::string& expression) {
    // An accepted expression stays installed on handle_, and a default error is returned.
    const base::Result<std::uint32_t> count = handle_->Setfilter(expression);
    return count ? base::Error() : count.error();
  }

  std::unique_ptr<capture::Pcap> handle_;
};

// Filters.back() matching each expression shows that every accepted install is appended unchanged.
// Even the empty expression compiles to at least one instruction. "\tcp" is accepted here only on
// a host whose protocol table names tcp.
TEST_F(LiveFilter, AcceptedFilterIsInstalledUnchanged) {
  for (const std::string expression : {"", "udp port 53", R"(ip proto \tcp)"}) {
    SCOPED_TRACE(expression);
    const base::Result<InstalledFilter> installed = installFilter(*handle_, expression);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->expression, expression);
    EXPECT_GT(installed->instructions, 0u);
    EXPECT_EQ(handle_->Filters.back(), expression);
  }
}

// Trace: "\tcpx" fails with "unknown ip proto", the fallback gives "tcpx", and that fails too.
// That second error is returned, and no attempt leaves an entry in Filters.
TEST_F(LiveFilter, SecondRejectionIsTheOneReported) {
  // \tcpx names no protocol, and neither does the rewritten "tcpx".
  const std::string expression = R"(ip proto \tcpx)";
  ASSERT_NE(Rejection(expression).message().find("unknown ip proto"), std::string::npos);
  const base::Error second = Rejection("tcpx");
  ASSERT_FALSE(second.ok());

  const base::Result<InstalledFilter> installed = installFilter(*handle_, expression);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), second);
  EXPECT_TRUE(handle_->Filters.empty());
}

TEST_F(LiveFilter, OtherRejectionsAreNotRewritten) {
  // The unclosed parenthesis is a syntax error, not an unknown protocol, so no retry happens and
  // the first error is what comes back.
  const std::string expression = R"(ip proto \tcp and ()";
  const base::Error first = Rejection(expression);
  ASSERT_FALSE(first.ok());
  ASSERT_EQ(first.message().find("unknown ip proto"), std::string::npos);

  const base::Result<InstalledFilter> installed = installFilter(*handle_, expression);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), first);
  EXPECT_TRUE(handle_->Filters.empty());
}

// On a host whose protocol table lacks tcp, libpcap cannot resolve \tcp;
// a child process sees an empty /etc/protocols in a mount namespace of its
// own. Exit 0: the rewrite was installed; others: see below.
[[noreturn]] void installWithoutProtocolTable(const std::string& expression,
                                              const std::string& want_installed) {
  // Each step exits with its own code, so the expected status tells which step failed.
  if (unshare(CLONE_NEWNS) != 0) _exit(10);
  // Making every mount private keeps the bind mount below from reaching the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
  if (mount("/dev/null", "/etc/protocols", nullptr, MS_BIND, nullptr) != 0) _exit(12);
  auto handle = openLoopback();
  if (!handle) _exit(13);
  const base::Result<InstalledFilter> installed = installFilter(*handle, expression);
  if (!installed) {
    fprintf(stderr, "rejected: %s\n", installed.error().message().c_str());
    _exit(14);
  }
  if (installed->expression != want_installed) _exit(15);
  // Only the rewrite is recorded, since the rejected first attempt left nothing.
  if (handle->Filters != std::vector<std::string>{want_installed}) _exit(16);
  _exit(0);
}

TEST(FilterFallbackDeathTest, RewriteIsInstalledWhenTheNameCannotBeResolved) {
  ASSERT_EQ(geteuid(), 0u) << "a mount namespace and a live capture need root";
  EXPECT_EXIT(installWithoutProtocolTable(R"(ip proto \tcp)", "tcp"), testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(installWithoutProtocolTable(R"(ip proto \tcp and port 80)", "tcp and port 80"),
              testing::ExitedWithCode(0), "");
  // The second occurrence stays, and libpcap rejects it again.
  EXPECT_EXIT(installWithoutProtocolTable(R"(ip proto \tcp or ip proto \tcp)", ""),
              testing::ExitedWithCode(14), "rejected: .*unknown ip proto");
}

}  // namespace
}  // namespace pktgrab
