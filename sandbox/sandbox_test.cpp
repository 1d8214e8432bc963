// The sandbox is installed in a forked child (it cannot be taken off
// again), which then tries what a confined run must not do and does what it
// must still do, and reports each outcome as one line on its standard
// output for the test to check.

#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/if_packet.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "ok", or the error's name.
std::string outcome(long result) {
  if (result >= 0) return "ok";
  return strerrorname_np(errno);
}

void report(const std::string& what, long result) {
  const std::string line = what + ": " + outcome(result) + "\n";
  // A refused write would leave the line out, which the test notices.
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
}

void report(const std::string& what, const base::Error& error) {
  const std::string line = what + ": " + (error ? error.message() : "ok") + "\n";
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output
};

// Starts body in a child with no_new_privs set and its standard output on a
// pipe; the child ends with status 0 after body, with 99 if body returns
// from a call that should have replaced it.
Child startChild(const std::function<void()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(98);
    body();
    _exit(0);
  }
  close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

// Everything the child writes until it ends, calling each_wait with what it
// wrote so far while it runs; its exit status is put into status.
std::string collect(const Child& child, int& status,
                    const std::function<void(const std::string&)>& each_wait = {}) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{child.output, POLLIN, 0};
    if (poll(&readable, 1, 20) > 0) {
      char chunk[4096];
      const ssize_t got = read(child.output, chunk, sizeof chunk);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    if (each_wait) each_wait(out);
  }
  close(child.output);
  // A child still running at the deadline is stuck: its status shows it.
  kill(child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  return out;
}

// A process of the same user for the child to try to signal.
struct Sleeper {
  Sleeper() : pid(fork()) {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  bool Alive() const { return waitpid(pid, nullptr, WNOHANG) == 0; }
  pid_t pid;
};

#ifdef PKTGRAB_SANITIZED
// UBSan tells whether memory is readable by writing it into a pipe, so a
// sanitized build lets write reach any descriptor.
constexpr const char* kOtherWrite = "ok";
#else
constexpr const char* kOtherWrite = "EPERM";
#endif

// Tries each thing a confined process must not do; each reports a line.
void tryForbidden(pid_t sleeper, int other_descriptor) {
  report("open", open("/etc/hostname", O_RDONLY | O_CLOEXEC));
  report("create", open("/tmp", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  report("socket", socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  report("kill", kill(sleeper, SIGTERM));
  report("write to another descriptor", write(other_descriptor, "x", 1));
  const pid_t forked = fork();
  if (forked == 0) _exit(0);
  report("fork", forked);
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  report("execve", execve("/bin/true", argv, environ));
}

TEST(SandboxTest, ConfinedProcessCanNeitherOpenConnectStartNorSignal) {
  Sleeper sleeper;
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  const Child child = startChild([&] {
    const int writable[] = {STDOUT_FILENO, STDERR_FILENO};
    report("confine", Confine(writable));
    tryForbidden(sleeper.pid, other[1]);
    std::thread thread([] { report("thread", 0); });
    thread.join();
  });
  int status = 0;
  const std::string out = collect(child, status);
  EXPECT_EQ(out,
            "confine: ok\n"
            "open: EPERM\n"
            "create: EPERM\n"
            "socket: EPERM\n"
            "kill: EPERM\n"
            "write to another descriptor: " +
                std::string(kOtherWrite) + "\n" +
                "fork: EPERM\n"
                "execve: EPERM\n"
                "thread: ok\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(sleeper.Alive());
  close(other[0]);
  close(other[1]);
}

// Landlock alone, where the kernel has it: paths, TCP and signals out of
// the domain are refused by it, and not by the system-call layer.
TEST(SandboxTest, LandlockAloneRefusesPathsTcpAndSignals) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  if (abi < 6) GTEST_SKIP() << "the kernel's Landlock ABI is below 6";
  Sleeper sleeper;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const Child child = startChild([&] {
    const base::Result<int> applied = RestrictPaths();
    report("landlock", applied ? base::Error() : applied.error());
    report("open", open("/etc/hostname", O_RDONLY | O_CLOEXEC));
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    report("socket", tcp);
    report("connect", connect(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    report("kill", kill(sleeper.pid, SIGTERM));
  });
  int status = 0;
  const std::string out = collect(child, status);
  close(listener);
  EXPECT_EQ(out,
            "landlock: ok\n"
            "open: EACCES\n"
            "socket: ok\n"
            "connect: EACCES\n"
            "kill: EPERM\n");
  EXPECT_TRUE(sleeper.Alive());
}

// What the kernel would answer a call under the filter, computed by running
// the filter's classic BPF program over the call's seccomp_data: the
// operations CallFilter emits (word loads, jumps on equal, at least and
// bits set, returns) and nothing else.
std::uint32_t verdict(const std::vector<sock_filter>& program, const seccomp_data& call) {
  std::uint32_t accumulator = 0;
  for (std::size_t at = 0; at < program.size(); ++at) {
    const sock_filter& op = program[at];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&call) + op.k, sizeof accumulator);
        break;
      case BPF_JMP | BPF_JEQ | BPF_K: at += accumulator == op.k ? op.jt : op.jf; break;
      case BPF_JMP | BPF_JGE | BPF_K: at += accumulator >= op.k ? op.jt : op.jf; break;
      case BPF_JMP | BPF_JSET | BPF_K: at += (accumulator & op.k) != 0 ? op.jt : op.jf; break;
      case BPF_RET | BPF_K: return op.k;
      default: ADD_FAILURE() << "unexpected operation " << op.code; return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

// The allow-list of the architecture this test is built for, seen through
// the program the kernel gets. It runs where seccomp cannot (an emulator
// running the arm64 build), and checks the table and the argument checks by
// this architecture's call numbers.
TEST(SandboxTest, FilterAnswersByThisArchitecturesCalls) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
  constexpr long kWaitForBlock = SYS_poll;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
  constexpr long kWaitForBlock = SYS_ppoll;
#endif
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t kEperm = SECCOMP_RET_ERRNO | EPERM;
#ifdef PKTGRAB_SANITIZED
  // The sanitizer runtimes write to descriptors of their own (sandbox.cpp).
  constexpr std::uint32_t kWriteElsewhere = kAllow;
#else
  constexpr std::uint32_t kWriteElsewhere = kEperm;
#endif
  const int writable[] = {STDOUT_FILENO, STDERR_FILENO, 7};
  const base::Result<std::vector<sock_filter>> program = CallFilter(writable);
  ASSERT_TRUE(program.has_value()) << program.error().message();
  struct {
    const char* what;
    long call;
    std::uint64_t arg0, arg1, arg2;
    std::uint32_t want;
  } cases[] = {
      {"wait for the ring's next block", kWaitForBlock, 0, 0, 0, kAllow},
      {"write to the stream", SYS_write, STDOUT_FILENO, 0, 0, kAllow},
      {"write to the wake-up counter", SYS_write, 7, 0, 0, kAllow},
      {"write elsewhere", SYS_write, 5, 0, 0, kWriteElsewhere},
      {"a thread", SYS_clone, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, 0, 0, kAllow},
      {"a process", SYS_clone, SIGCHLD, 0, 0, kEperm},
      {"clone3, whose flags are out of sight", SYS_clone3, 0, 0, 0, SECCOMP_RET_ERRNO | ENOSYS},
      {"signal a thread of its own", SYS_tgkill, static_cast<std::uint64_t>(getpid()), 0, 0,
       kAllow},
      {"signal another process", SYS_tgkill, 1, 0, 0, kEperm},
      {"release the ring", SYS_setsockopt, 3, SOL_PACKET, PACKET_RX_RING, kAllow},
      {"another socket option", SYS_setsockopt, 3, SOL_SOCKET, SO_RCVBUF, kEperm},
      {"read the interface's flags", SYS_ioctl, 3, SIOCGIFFLAGS, 0, kAllow},
      {"set them", SYS_ioctl, 3, SIOCSIFFLAGS, 0, kEperm},
      {"non-blocking mode", SYS_fcntl, 3, F_SETFL, O_NONBLOCK, kAllow},
      {"duplicate a descriptor", SYS_fcntl, 3, F_DUPFD, 0, kEperm},
      {"open a file", SYS_openat, static_cast<std::uint64_t>(AT_FDCWD), 0, 0, kEperm},
      {"make a socket", SYS_socket, AF_INET, SOCK_DGRAM, 0, kEperm},
      {"execute", SYS_execve, 0, 0, 0, kEperm},
      {"the end", SYS_exit_group, 0, 0, 0, kAllow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seccomp_data call{};
    call.nr = static_cast<int>(c.call);
    call.arch = kArch;
    call.args[0] = c.arg0;
    call.args[1] = c.arg1;
    call.args[2] = c.arg2;
    EXPECT_EQ(verdict(*program, call), c.want);
    // The same number from another architecture means another call.
    call.arch = kArch ^ 1;
    EXPECT_EQ(verdict(*program, call), kEperm);
  }
}

// A live capture opened before the sandbox is still read inside it,
// through libpcap's own poll on the ring, and its break request still wakes
// a loop that waits for packets.
TEST(SandboxTest, CaptureOpenedBeforeIsStillRead) {
  if (geteuid() != 0) GTEST_SKIP() << "a live capture needs CAP_NET_RAW";
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(9);  // discard: nothing needs to listen

  const Child child = startChild([] {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_create("lo", error);
    if (capture == nullptr || pcap_set_timeout(capture, 10) != 0 || pcap_activate(capture) < 0) {
      report("open capture", -1);
      return;
    }
    bpf_program program{};
    if (pcap_compile(capture, &program, "udp dst port 9", 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(capture, &program) != 0) {
      report("filter", -1);
      return;
    }
    pcap_freecode(&program);
    std::vector<int> writable{STDOUT_FILENO, STDERR_FILENO};
    const std::vector<int> counters = EventCounters();
    report("event counter", counters.empty() ? -1 : 0);
    writable.insert(writable.end(), counters.begin(), counters.end());
    report("confine", Confine(writable));
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    int got = 0;
    while ((got = pcap_next_ex(capture, &header, &bytes)) == 0) {
    }
    report("packet", got == 1 ? 0 : -1);
    // The break request comes from another thread while the loop waits.
    std::thread breaker([capture] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pcap_breakloop(capture);
    });
    const auto start = std::chrono::steady_clock::now();
    // Datagrams still on their way are read first.
    int ended = 0;
    while ((ended = pcap_dispatch(
                capture, -1, [](u_char*, const pcap_pkthdr*, const u_char*) {}, nullptr)) >= 0) {
    }
    breaker.join();
    report("break", ended == PCAP_ERROR_BREAK &&
                            std::chrono::steady_clock::now() - start < std::chrono::seconds(5)
                        ? 0
                        : -1);
    pcap_close(capture);
    report("close", 0);
  });
  int status = 0;
  // Datagrams until the child has one; none while it waits for the break.
  const std::string out = collect(child, status, [&](const std::string& so_far) {
    if (so_far.find("packet:") != std::string::npos) return;
    sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  });
  close(sender);
  EXPECT_THAT(out, Not(HasSubstr("open capture")));
  EXPECT_EQ(out,
            "event counter: ok\n"
            "confine: ok\n"
            "packet: ok\n"
            "break: ok\n"
            "close: ok\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace sandbox
