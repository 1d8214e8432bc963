/*
 * Tests the Pcap wrapper over libpcap: creation, settings before and after activation, dump
 * writers over a caller's descriptor, filter installation, the capture loop stopped by BreakLoop,
 * the drain after it, and Close. Most tests run on an activated capture of lo and read the written
 * capture stream back through a non-blocking pipe. TakeRecords splits that stream into records for
 * byte-level checks, UdpSocket sends the loopback traffic to capture, and TcpdumpRead has tcpdump
 * parse the same stream as an independent reader.
 */
#include "proto/pcap/pcap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proto/pcap/descriptor_test_support.h"
#include "testing/temp_dir.h"

namespace capture {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The snapshot length the fixture sets; it must come back in the file header at offset 16 and in
// tcpdump's "snapshot length 65535".
constexpr std::int32_t kSnaplen = 65535;

// Reads two bytes in network order, as packet headers carry them: bytes 0x08 0x00 give 0x0800, the
// EtherType compared below.
std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// The capture file's headers are written in the writer's own byte order, so they are read as host
// order; memcpy allows any alignment.
std::uint32_t HostU32(const std::string& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// F_GETFD fails on a number that is not open, so this asks without changing the descriptor.
bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// A pipe whose read end never blocks, so that a test sees what has arrived
// by now and waits only as long as it chooses.
class Pipe {
 public:
  Pipe() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
  }
  int ReadEnd() const { return ends_[0]; }
  int WriteEnd() const { return ends_[1]; }
  // Hands the write end to a new owner (a writer): the pipe no longer
  // closes it.
  int TakeWriteEnd() { return std::exchange(ends_[1], -1); }

  // Appends what has arrived, waiting up to timeout for at least size bytes
  // in total.
  bool ReadAtLeast(std::string& into, std::size_t size, std::chrono::milliseconds timeout) {
    // Each pass first empties what is already readable and only then checks the total, so a zero
    // timeout still takes everything present in one pass.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (true) {
      ssize_t n;
      while ((n = read(ends_[0], buffer, sizeof buffer)) > 0) into.append(buffer, std::size_t(n));
      if (into.size() >= size) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd readable{ends_[0], POLLIN, 0};
      // The result of poll is not needed: the loop reads again and checks the deadline either way,
      // and end of stream also wakes it.
      poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

 private:
  // Index 0 is the read end, 1 the write end, which is -1 once handed to a writer.
  int ends_[2];
};

// A live capture on the loopback interface, activated. Opening it needs
// CAP_NET_RAW: without it these tests fail, they do not skip.
class LoopbackTest : public ::testing::Test {
 protected:
  // The settings go in before Activate because an activated handle refuses them, as a test below
  // checks.
  void SetUp() override {
    base::Result<std::unique_ptr<Pcap>> created = Pcap::Create("lo");
    ASSERT_TRUE(created) << created.error().message();
    pcap_ = std::move(*created);
    // Setters return a base::Error that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(pcap_->SetBufferSize(1 << 20));
    ASSERT_FALSE(pcap_->SetSnaplen(kSnaplen));
    ASSERT_FALSE(pcap_->SetTimeout(10));
    const base::Error activated = pcap_->Activate();
    ASSERT_FALSE(activated) << "activating a live capture on \"lo\" failed with "
                            << activated.message()
                            << ": these tests need CAP_NET_RAW, run them as root";
  }
  void TearDown() override {
    if (pcap_) pcap_->Close();
  }

  std::unique_ptr<Pcap> pcap_;
};

TEST(PcapTest, RefusedCreateGivesLibpcapsText) {
  // libpcap on Linux refuses a name only when it cannot open the socket it
  // asks about time-stamp types with; out of descriptors, it refuses.
  // One Create beforehand, for sanitizer runtimes that need a descriptor of
  // their own the first time they check a type.
  ASSERT_TRUE(Pcap::Create("lo").has_value());
  // Until Restore no descriptor is free, so pcap_create and Create below fail under the same
  // condition and their texts can be compared.
  capture::test_support::NoFreeDescriptors exhausted;
  ASSERT_TRUE(exhausted.ok());
  char direct[PCAP_ERRBUF_SIZE] = {};
  pcap_t* refused = pcap_create("lo", direct);
  base::Result<std::unique_ptr<Pcap>> created = Pcap::Create("lo");
  // Descriptors come back before any assertion, so a failure report can still open what it needs.
  exhausted.Restore();

  ASSERT_EQ(refused, nullptr);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), direct);
  EXPECT_THAT(created.error().message(), HasSubstr(std::strerror(EMFILE)));
}

TEST(PcapTest, SettingsBeforeActivation) {
  base::Result<std::unique_ptr<Pcap>> created = Pcap::Create("lo");
  ASSERT_TRUE(created) << created.error().message();
  Pcap* pcap = created->get();
  struct {
    std::int32_t bytes;
    std::string want;
  } sizes[] = {{-1, "negative buffer size"}, {INT32_MIN, "negative buffer size"}, {0, ""}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(pcap->SetBufferSize(c.bytes).message(), c.want);
  }
  EXPECT_FALSE(pcap->SetSnaplen(96));
  EXPECT_FALSE(pcap->SetTimeout(0));
  // Snaplen and Timeout record the accepted settings.
  EXPECT_EQ(pcap->Snaplen, 96);
  EXPECT_EQ(pcap->Timeout, 0);
  ASSERT_FALSE(pcap->SetBufferSize(1 << 20));
  ASSERT_FALSE(pcap->Activate());
  EXPECT_EQ(pcap->Datalink(), DLT_EN10MB);
  pcap->Close();
}

TEST(PcapTest, ActivateReportsLibpcapsStatus) {
  base::Result<std::unique_ptr<Pcap>> created = Pcap::Create("nosuchif0");
  ASSERT_TRUE(created) << "libpcap on Linux only learns at activation that a device is missing";
  EXPECT_EQ((*created)->Activate().message(), "(errnum=-5)");  // PCAP_ERROR_NO_SUCH_DEVICE
  (*created)->Close();
}

TEST_F(LoopbackTest, SettingsAfterActivationAreRefusedAndNotRecorded) {
  EXPECT_EQ(pcap_->Snaplen, kSnaplen);
  EXPECT_EQ(pcap_->Timeout, 10);
  // -4 is libpcap's status for a handle already activated; every refused setter leaves the
  // recorded values as they were.
  EXPECT_EQ(pcap_->SetSnaplen(100).message(), "(errnum=-4)");
  EXPECT_EQ(pcap_->SetTimeout(50).message(), "(errnum=-4)");
  EXPECT_EQ(pcap_->SetBufferSize(1 << 21).message(), "(errnum=-4)");
  EXPECT_EQ(pcap_->SetPromisc(true).message(), "(errnum=-4)");
  EXPECT_EQ(pcap_->Activate().message(), "(errnum=-4)");
  EXPECT_EQ(pcap_->Snaplen, kSnaplen);
  EXPECT_EQ(pcap_->Timeout, 10);
}

TEST_F(LoopbackTest, DumpFopenWritesTheHeaderAtOnceInBlockingMode) {
  Pipe out;
  // The end is made non-blocking first, so the check below shows DumpFopen switched it back to
  // blocking.
  ASSERT_EQ(fcntl(out.WriteEnd(), F_SETFL, O_NONBLOCK), 0);
  const int descriptor = out.TakeWriteEnd();
  base::Result<DumpWriter> writer = pcap_->DumpFopen(descriptor);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_NE(writer->dumper(), nullptr);
  EXPECT_EQ(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);

  std::string header;
  // A zero wait: the 24-byte header must already be in the pipe when DumpFopen returns, not held
  // in a stream buffer.
  ASSERT_TRUE(out.ReadAtLeast(header, 24, 0ms)) << "header not written through: " << header.size();
  ASSERT_EQ(header.size(), 24u);
  EXPECT_EQ(HostU32(header, 0), 0xa1b2c3d4u);                          // microsecond time stamps
  EXPECT_EQ(header.substr(4, 4), std::string("\x02\x00\x04\x00", 4));  // version 2.4
  // Offsets 16 and 20 of the file header hold the snapshot length and the link type.
  EXPECT_EQ(HostU32(header, 16), std::uint32_t{kSnaplen});
  EXPECT_EQ(HostU32(header, 20), std::uint32_t(pcap_->Datalink()));
  EXPECT_EQ(pcap_->Datalink(), DLT_EN10MB);
}

TEST_F(LoopbackTest, DumpFopenNamesTheStepThatFailed) {
  // Before the stream is opened the descriptor stays the caller's; once it
  // is, a failure closes it with the stream, so nothing is left behind.
  Pipe pipe;
  // Writes to /dev/full fail, so the stream opens but its header cannot be written.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct {
    const char* name;
    int descriptor;
    std::string want;
    bool openAfter;
  } cases[] = {
      {"no such descriptor", 1000, "setnonblock_fd(1) failed", false},
      {"read-only descriptor", pipe.ReadEnd(),
       "fdopen of descriptor " + std::to_string(pipe.ReadEnd()) + " failed: invalid argument",
       true},
      {"header cannot be written", full, "pcap_dump_fopen failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<DumpWriter> writer = pcap_->DumpFopen(c.descriptor);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().message(), c.want);
    // The read-only end survives because fdopen refuses it before the stream takes ownership;
    // /dev/full's descriptor goes with the stream it was opened into.
    EXPECT_EQ(IsOpen(c.descriptor), c.openAfter);
  }
}

TEST_F(LoopbackTest, WriterClosesItsDescriptorOnceAndOnlyWhileItOwnsIt) {
  Pipe out;
  const int descriptor = out.TakeWriteEnd();
  base::Result<DumpWriter> made = pcap_->DumpFopen(descriptor);
  ASSERT_TRUE(made) << made.error().message();
  {
    DumpWriter owner = std::move(*made);
    // Assigning over the moved-from writer must not close the descriptor the new owner holds.
    made = DumpWriter();  // the moved-from writer owns nothing to close
    EXPECT_TRUE(IsOpen(descriptor));
    // Replacing the owner ends its stream, which closes the descriptor.
    owner = DumpWriter();
    EXPECT_FALSE(IsOpen(descriptor));
    // Another file at the same number must survive both writers' ends.
    const int other = open("/dev/null", O_WRONLY);
    ASSERT_GE(other, 0);
    // open may hand back the freed number itself; otherwise dup2 puts /dev/null there, so a late
    // second close would be seen.
    if (other != descriptor) {
      ASSERT_EQ(dup2(other, descriptor), descriptor);
      close(other);
    }
  }
  // Destroying the moved-from writer must leave whatever now sits at that number open.
  made = base::Result<DumpWriter>();
  EXPECT_TRUE(IsOpen(descriptor));
  close(descriptor);
  // The reader got the header and then the end of the stream.
  std::string stream;
  // Asking for 25 bytes waits for anything beyond the header; only the 24 header bytes and then
  // end of stream must come.
  out.ReadAtLeast(stream, 25, 100ms);
  EXPECT_EQ(stream.size(), 24u);
  char more;
  // read returns 0 only once every write end is closed.
  EXPECT_EQ(read(out.ReadEnd(), &more, 1), 0) << "the write end is still open";

  // Kept open until the process ends: the writer's end closes nothing.
  Pipe kept;
  const int keptDescriptor = kept.TakeWriteEnd();
  {
    base::Result<DumpWriter> writer = pcap_->DumpFopen(keptDescriptor);
    ASSERT_TRUE(writer) << writer.error().message();
    // After this the writer's destruction leaves the descriptor open, so it must still be open
    // outside the scope.
    writer->KeepOpenUntilExit();
    EXPECT_NE(writer->dumper(), nullptr) << "a kept writer must stay usable";
  }
  EXPECT_TRUE(IsOpen(keptDescriptor));
}

TEST_F(LoopbackTest, SetfilterInstallsTheOptimisedProgramAndRecordsIt) {
  // The counts libpcap gives for the same expressions, optimised.
  pcap_t* reference = pcap_open_dead(DLT_EN10MB, kSnaplen);
  ASSERT_NE(reference, nullptr);
  // A dead handle compiles each expression with optimisation on and an unknown netmask to give the
  // count Setfilter should report; a compile failure gives 0, which no successful case matches.
  const auto optimisedCount = [&](const std::string& expression) {
    bpf_program program{};
    if (pcap_compile(reference, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
      return 0u;
    const unsigned count = program.bf_len;
    pcap_freecode(&program);
    return count;
  };
  struct {
    std::string expression;
    std::string wantError;
  } cases[] = {
      {"", ""},
      {"tcp or udp", ""},  // 26 instructions before optimisation
      {"ip broadcast", "netmask not known, so 'ip broadcast' not supported"},
      {"udp port 53", ""},
      {"ip proto \\nosuchproto", "unknown ip proto 'nosuchproto'"},
      {"udp port", "can't parse filter expression: syntax error"},
  };
  std::vector<std::string> installed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const base::Result<std::uint32_t> count = pcap_->Setfilter(c.expression);
    if (c.wantError.empty()) {
      ASSERT_TRUE(count) << count.error().message();
      installed.push_back(c.expression);
      EXPECT_EQ(*count, optimisedCount(c.expression));
      EXPECT_GT(*count, 0u);
    } else {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message(), c.wantError);
    }
    // Filters lists only the expressions installed successfully, in order; a failing one adds
    // nothing.
    EXPECT_EQ(pcap_->Filters, installed);
  }
  pcap_close(reference);
}

// One record header of the capture stream: microseconds at offset 4, captured length at 8,
// original length at 12, then the captured bytes.
struct Record {
  std::uint32_t microseconds;
  std::uint32_t capturedLength;
  std::uint32_t length;
  std::string data;
};

// Splits whole records off the front of a capture stream's body.
std::vector<Record> TakeRecords(std::string& stream) {
  std::vector<Record> records;
  // A record needs its 16-byte header and then captured bytes; with 100 bytes left and 90
  // captured, 16 + 90 = 106 exceeds 100, so the partial record stays in stream.
  while (stream.size() >= 16) {
    const std::uint32_t captured = HostU32(stream, 8);
    if (stream.size() < 16 + captured) break;
    records.push_back(
        {HostU32(stream, 4), captured, HostU32(stream, 12), stream.substr(16, captured)});
    stream.erase(0, 16 + captured);
  }
  return records;
}

// A UDP socket bound to a free port on 127.0.0.1.
struct UdpSocket {
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back.
  UdpSocket() {
    descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
  }
  ~UdpSocket() { close(descriptor); }
  std::uint16_t Port() const { return ntohs(address.sin_port); }
  void SendTo(const UdpSocket& to, const std::string& payload) const {
    sendto(descriptor, payload.data(), payload.size(), 0,
           reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address);
  }
  int descriptor;
  sockaddr_in address{};
};

std::string TcpdumpRead(const std::string& stream) {
  const ::test_support::TempDir temp;
  const std::string path = temp.Write("stream.pcap", stream);
  std::string output;
  // tcpdump reads the file on standard input; its standard error is merged because the link-type
  // line is printed there.
  FILE* tcpdump = popen(("tcpdump -nn -r - < " + path + " 2>&1").c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while (tcpdump && (n = fread(buffer, 1, sizeof buffer, tcpdump)) > 0) output.append(buffer, n);
  if (tcpdump) pclose(tcpdump);
  return output;
}

TEST_F(LoopbackTest, CapturesMatchingPacketsUntilBreakLoop) {
  UdpSocket target, other, sender;
  Pipe out;
  base::Result<DumpWriter> writer = pcap_->DumpFopen(out.TakeWriteEnd());
  ASSERT_TRUE(writer) << writer.error().message();
  // Only the target's port passes, so the packets sent to other must never reach the stream.
  const std::string filter = "udp port " + std::to_string(target.Port());
  const base::Result<std::uint32_t> count = pcap_->Setfilter(filter);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_GT(*count, 0u);
  // A filter that fails to compile leaves the installed one in place.
  EXPECT_FALSE(pcap_->Setfilter("ip broadcast").has_value());
  EXPECT_EQ(pcap_->Filters, std::vector<std::string>{filter});

  std::promise<void> dumped;
  // Dump blocks until BreakLoop, so it runs on its own thread; the promise lets the main thread
  // wait with a time limit.
  std::thread loop([&] {
    EXPECT_EQ(pcap_->Dump(*writer), LoopEnd::kBreak);
    dumped.set_value();
  });

  std::vector<std::string> payloads;
  for (int i = 0; i < 5; ++i) {
    // Payload sizes 10, 47, 84, 121 and 158, each of its own letter, tell the records apart.
    payloads.push_back(std::string(std::size_t(10 + 37 * i), static_cast<char>('a' + i)));
    sender.SendTo(other, "not for the filter " + std::to_string(i));
    sender.SendTo(target, payloads.back());
  }
  // Records arrive while the loop still runs: nothing waits in a buffer.
  std::string stream;
  const auto recordsSoFar = [&] {
    // The body is copied so that counting records does not consume stream.
    std::string body = stream.size() > 24 ? stream.substr(24) : "";
    return TakeRecords(body).size();
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (recordsSoFar() < payloads.size() && std::chrono::steady_clock::now() < deadline) {
    // Waits up to 100 ms for at least one more byte, again and again until all records are in or 5
    // s pass.
    out.ReadAtLeast(stream, stream.size() + 1, 100ms);
  }
  EXPECT_EQ(recordsSoFar(), payloads.size()) << "records held back while the loop runs";

  const auto breakStart = std::chrono::steady_clock::now();
  pcap_->BreakLoop();
  const auto breakTook = std::chrono::steady_clock::now() - breakStart;
  // BreakLoop must take some measurable time but return well within 500 ms.
  EXPECT_GE(breakTook, 1ms);
  EXPECT_LT(breakTook, 500ms);
  if (dumped.get_future().wait_for(2s) != std::future_status::ready) {
    // Detaching lets the test fail instead of waiting forever on a thread that never returns.
    loop.detach();
    FAIL() << "Dump did not return after BreakLoop";
  }
  loop.join();

  out.ReadAtLeast(stream, stream.size() + 1, 50ms);
  ASSERT_GE(stream.size(), 24u);
  std::string body = stream.substr(24);
  const std::vector<Record> records = TakeRecords(body);
  EXPECT_EQ(body, "") << "a partial record at the end";
  ASSERT_EQ(records.size(), payloads.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const Record& record = records[i];
    const std::size_t ip = 14;
    // The IP header follows the 14-byte Ethernet header, and its length is the low nibble times 4:
    // 0x45 gives 20, so UDP starts at 34.
    const std::size_t udp = ip + 4 * (static_cast<unsigned char>(record.data[ip]) & 0x0f);
    EXPECT_LT(record.microseconds, 1000000u);
    EXPECT_EQ(record.length, record.capturedLength);
    // With a 10-byte payload: 34 + 8-byte UDP header + 10 = 52.
    EXPECT_EQ(record.capturedLength, udp + 8 + payloads[i].size());
    EXPECT_EQ(U16(record.data, 12), 0x0800);  // IPv4
    EXPECT_EQ(record.data[ip + 9], IPPROTO_UDP);
    // The UDP destination port sits 2 bytes into the UDP header.
    EXPECT_EQ(U16(record.data, udp + 2), target.Port());
    EXPECT_EQ(record.data.substr(udp + 8), payloads[i]);
  }

  // An independent reader accepts the stream as it stands.
  const std::string read = TcpdumpRead(stream);
  EXPECT_THAT(read, HasSubstr("link-type EN10MB (Ethernet), snapshot length 65535"));
  for (const auto& payload : payloads) {
    EXPECT_THAT(read, HasSubstr("127.0.0.1." + std::to_string(sender.Port()) + " > 127.0.0.1." +
                                std::to_string(target.Port()) + ": UDP, length " +
                                std::to_string(payload.size())));
  }
}

TEST_F(LoopbackTest, DrainWritesWhatTheKernelHeldUpToTheStopAndNothingLater) {
  UdpSocket target, sender;
  Pipe out;
  base::Result<DumpWriter> writer = pcap_->DumpFopen(out.TakeWriteEnd());
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(pcap_->Setfilter("udp port " + std::to_string(target.Port())));

  std::promise<LoopEnd> ended;
  std::thread loop([&] { ended.set_value(pcap_->Dump(*writer)); });
  // Gives the loop time to start waiting before packets are sent.
  std::this_thread::sleep_for(50ms);  // the loop waits for packets
  // Sent right before the stop: the kernel still holds them in a block it
  // has not handed over when the loop ends.
  for (int i = 0; i < 5; ++i) sender.SendTo(target, "before " + std::to_string(i));
  pcap_->BreakLoop();
  std::future<LoopEnd> result = ended.get_future();
  if (result.wait_for(2s) != std::future_status::ready) {
    loop.detach();
    FAIL() << "Dump did not return after BreakLoop";
  }
  loop.join();
  EXPECT_EQ(result.get(), LoopEnd::kBreak);
  // The stop time for Drain, taken before the "after" packets are sent, so only packets up to the
  // stop may be written.
  const auto until = std::chrono::system_clock::now();
  for (int i = 0; i < 3; ++i) sender.SendTo(target, "after " + std::to_string(i));

  const auto drainStart = std::chrono::steady_clock::now();
  pcap_->Drain(*writer, until);
  // The drain must not wait out a long time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - drainStart, 1s);

  std::string stream;
  out.ReadAtLeast(stream, stream.size() + 1, 50ms);
  ASSERT_GE(stream.size(), 24u);
  std::string body = stream.substr(24);
  const std::vector<Record> records = TakeRecords(body);
  EXPECT_EQ(body, "");
  ASSERT_EQ(records.size(), 5u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_THAT(records[i].data, testing::EndsWith("before " + std::to_string(i)));
  }
  EXPECT_EQ(writer->Records(), 5u);

  const base::Result<CaptureCounts> counts = pcap_->Stats();
  ASSERT_TRUE(counts) << counts.error().message();
  // The counts include all 8 packets the filter passed, also the 3 not written, and none dropped.
  EXPECT_GE(counts->received, 8u);
  EXPECT_EQ(counts->dropped, 0u);
}

TEST_F(LoopbackTest, CloseReleasesTheHandleOnce) {
  pcap_->Close();
  // The count after the first Close; a second Close and a BreakLoop after it must change nothing.
  const int afterClose = test_support::OpenDescriptors();
  pcap_->Close();
  pcap_->BreakLoop();  // after Close: nothing to deliver to
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test_support::OpenDescriptors(), afterClose);

  // The handle's descriptors go with the first Close.
  const int before = test_support::OpenDescriptors();
  base::Result<std::unique_ptr<Pcap>> again = Pcap::Create("lo");
  ASSERT_TRUE(again);
  ASSERT_FALSE((*again)->Activate());
  // An activated handle holds descriptors of its own, and its Close must bring the count back to
  // where it was.
  EXPECT_GT(test_support::OpenDescriptors(), before);
  (*again)->Close();
  EXPECT_EQ(test_support::OpenDescriptors(), before);
}

TEST(PcapRaceTest, BreakLoopRacingCloseOrDestructionDoesNotCrash) {
  // A break request may be delivered while, or after, the owner closes the
  // handle or drops the record; none of these orders may touch a released
  // handle or record.
  constexpr int kRounds = 300;
  // Many rounds give the race between the break and the release many chances to happen.
  for (int round = 0; round < kRounds; ++round) {
    base::Result<std::unique_ptr<Pcap>> created = Pcap::Create("lo");
    ASSERT_TRUE(created) << created.error().message();
    std::unique_ptr<Pcap> pcap = std::move(*created);
    ASSERT_FALSE(pcap->SetBufferSize(1 << 16));
    const base::Error activated = pcap->Activate();
    ASSERT_FALSE(activated) << activated.message()
                            << ": this test needs CAP_NET_RAW, run it as root";
    if (round % 2 == 0) {
      // The break request runs on another thread while Close releases the handle.
      std::thread breaker([&pcap = pcap] { pcap->BreakLoop(); });
      pcap->Close();
      breaker.join();
    } else {
      pcap->BreakLoop();
      pcap.reset();  // the delivering thread may still hold the handle
    }
  }
}

}  // namespace
}  // namespace capture
