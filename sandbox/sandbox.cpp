#include "sandbox/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace sandbox {
namespace {

base::Error failed(const char* call) {
  return base::Error(base::Format("%s: %s", call, base::SystemErrorText(errno)));
}

// ---------------------------------------------------------------- Landlock

// The kernel headers of the build (Linux 6.1) know Landlock up to ABI 2;
// the layout and bits below are the kernel's for ABI 1 to 7. A kernel with
// an older ABI takes the whole structure as long as what it does not know
// is zero.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;

// What each ABI added. Handled and never granted, every one is denied.
struct AddedRights {
  int abi;
  std::uint64_t fs;
  std::uint64_t net;
  std::uint64_t scoped;
};
constexpr AddedRights kAddedRights[] = {
    // Execute, write, read files and directories, remove files and
    // directories, make every kind of node (bits 0 to 12).
    {1, (1ULL << 13) - 1, 0, 0},
    {2, 1ULL << 13, 0, 0},  // refer: link or rename into another directory
    {3, 1ULL << 14, 0, 0},  // truncate
    {4, 0, (1ULL << 0) | (1ULL << 1), 0},  // bind and connect TCP ports
    {5, 1ULL << 15, 0, 0},  // ioctl on device files
    // Abstract UNIX sockets and signals, to nothing outside the domain.
    {6, 0, 0, (1ULL << 0) | (1ULL << 1)},
    {7, 0, 0, 0},  // audit logging only
};
static_assert(std::size(kAddedRights) == kLandlockAbi);

RulesetAttr rulesetFor(int abi) {
  RulesetAttr attr{};
  for (const AddedRights& added : kAddedRights) {
    if (added.abi > abi) break;
    attr.handled_access_fs |= added.fs;
    attr.handled_access_net |= added.net;
    attr.scoped |= added.scoped;
  }
  return attr;
}

// ---------------------------------------------------------------- seccomp

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
// Calls of the x32 ABI share the architecture's tag and carry this bit.
constexpr std::uint32_t kX32Bit = 0x40000000;
#elif defined(__aarch64__)
// 32-bit ARM calls carry a tag of their own, so the check of the tag is all.
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the system-call table is measured per architecture; none for this one yet"
#endif

// How an allowed call's arguments are checked. Arguments are read in their
// low 32 bits, which is all the kernel reads of an int or unsigned int.
enum class Check {
  kNone,
  kWritable,     // write, writev: the descriptor is one of the writable ones
  kNewThread,    // clone: with CLONE_THREAD, so a thread and not a process
  kOwnProcess,   // tgkill: a thread of this process
  kReleaseRing,  // setsockopt: SOL_PACKET, PACKET_RX_RING (pcap_close)
  kStatusFlags,  // fcntl: F_GETFL or F_SETFL (the drain's non-blocking mode)
  kInterfaceFlags,  // ioctl: SIOCGIFFLAGS, read only
};

struct Allowed {
  long call;
  Check check;
};

// Every system call the confined run makes on x86-64, found by tracing
// (strace -f) the captures of the black-box and fault suites from the
// filter's installation to the exit: stops by every kind of signal, a
// signal storm, a stalled and a vanished reader, the interface removed
// during the capture, floods with kernel drops, a long soak. The few not
// met in those traces say why they are here. arm64 has the same list by
// name, but for the calls its kernel does not have, which the C library
// makes through their successors: poll is ppoll there, and time is read
// through clock_gettime.
constexpr Allowed kAllowed[] = {
    // The capture loop and the drain: wait for the ring's next block
    // (restarted by the kernel after a signal's handler), reset libpcap's
    // wake-up counter, switch to non-blocking mode for the drain (which
    // closes that counter and looks up the kernel's version for the new
    // poll time-out).
#if defined(__x86_64__)
    {SYS_poll, Check::kNone},
#else
    {SYS_ppoll, Check::kNone},
#endif
    {SYS_restart_syscall, Check::kNone},
    {SYS_read, Check::kNone},
    {SYS_fcntl, Check::kStatusFlags},
    {SYS_close, Check::kNone},
    {SYS_uname, Check::kNone},
    // The drop counters after the filter and at the stop; when the
    // interface goes down or away, the socket's error, the interface it is
    // bound to and that interface's flags.
    {SYS_getsockopt, Check::kNone},
    {SYS_getsockname, Check::kNone},
    {SYS_ioctl, Check::kInterfaceFlags},
    // The stream and the log lines, and libpcap's break request, which
    // wakes the loop through its counter.
    {SYS_write, Check::kWritable},
    {SYS_writev, Check::kWritable},
    // The logger's pid. The time zone was loaded at the first line, and
    // the clock is read through the vDSO; the calls are for a clock
    // source the vDSO cannot read.
    {SYS_getpid, Check::kNone},
    {SYS_clock_gettime, Check::kNone},
    {SYS_gettimeofday, Check::kNone},
#if defined(__x86_64__)
    {SYS_time, Check::kNone},
#endif
    // Signals: the watcher's handlers are installed and return, the
    // watcher and the thread that delivers the break start with all signals
    // blocked, a stalled write is interrupted with SIGRTMIN sent to the
    // capture thread, and a real fault is raised again with its default
    // action (gettid, in raise).
    {SYS_rt_sigaction, Check::kNone},
    {SYS_rt_sigprocmask, Check::kNone},
    {SYS_rt_sigreturn, Check::kNone},
    {SYS_tgkill, Check::kOwnProcess},
    {SYS_gettid, Check::kNone},
    // Threads: the signal watcher and the short-lived thread that delivers
    // the break request (stack and guard page, start-up, the futexes of
    // locks and of the watcher's semaphore, the end of a thread, which
    // hands its stack back with madvise).
    {SYS_clone, Check::kNewThread},
    {SYS_set_robust_list, Check::kNone},
    {SYS_rseq, Check::kNone},
    {SYS_futex, Check::kNone},
    {SYS_exit, Check::kNone},
    // The stalled-writer timer.
    {SYS_clock_nanosleep, Check::kNone},
    // Memory management of the C library (brk and mremap were not met, but
    // are how its allocator grows the heap and a large block), and the
    // ring's release at the stop.
    {SYS_mmap, Check::kNone},
    {SYS_munmap, Check::kNone},
    {SYS_mprotect, Check::kNone},
    {SYS_madvise, Check::kNone},
    {SYS_brk, Check::kNone},
    {SYS_mremap, Check::kNone},
    // pcap_close: the ring is released before the socket is closed.
    {SYS_setsockopt, Check::kReleaseRing},
    // The end of the run.
    {SYS_exit_group, Check::kNone},
};

#ifdef PKTGRAB_SANITIZED
// What the runtimes of a sanitized build add, ahead of the table so that
// the first match wins: each new thread gets an alternate signal stack and
// asks for its own stack's bounds (which reads its processor affinity), and
// UBSan tells whether memory is readable by writing it into a pipe of its
// own, so write goes to any descriptor there.
constexpr Allowed kSanitizerRuntime[] = {
    {SYS_sigaltstack, Check::kNone},
    {SYS_sched_getaffinity, Check::kNone},
    {SYS_pipe2, Check::kNone},
    {SYS_write, Check::kNone},
};
#endif

std::vector<Allowed> allowedCalls() {
  std::vector<Allowed> calls;
#ifdef PKTGRAB_SANITIZED
  calls.assign(std::begin(kSanitizerRuntime), std::end(kSanitizerRuntime));
#endif
  calls.insert(calls.end(), std::begin(kAllowed), std::end(kAllowed));
  return calls;
}

// A tiny assembler for classic BPF: forward jumps to labels, resolved once
// the program is complete.
class Program {
 public:
  int Label() {
    labels_.push_back(-1);
    return static_cast<int>(labels_.size() - 1);
  }
  void Bind(int label) { labels_[static_cast<std::size_t>(label)] = Size(); }

  void Load(std::uint32_t offset) { Emit(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void LoadArgument(int index) {
    Load(static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    static_cast<std::size_t>(index) * sizeof(std::uint64_t)));
  }
  void Return(std::uint32_t action) { Emit(BPF_STMT(BPF_RET | BPF_K, action)); }
  // To on_equal when the accumulator is value, else on to the next one.
  void JumpIfEqual(std::uint32_t value, int on_equal) { Jump(BPF_JEQ, value, on_equal, kNext); }
  void JumpIfAtLeast(std::uint32_t value, int on_true) { Jump(BPF_JGE, value, on_true, kNext); }
  void JumpUnlessEqual(std::uint32_t value, int on_other) { Jump(BPF_JEQ, value, kNext, on_other); }
  void JumpIfBits(std::uint32_t bits, int on_set) { Jump(BPF_JSET, bits, on_set, kNext); }

  // The program, or an error when a jump is longer than BPF can take.
  base::Result<std::vector<sock_filter>> Finish() const {
    std::vector<sock_filter> out;
    out.reserve(code_.size());
    for (std::size_t at = 0; at < code_.size(); ++at) {
      sock_filter op = code_[at].op;
      const auto offset = [&](int label) -> int {
        if (label == kNext) return 0;
        return labels_[static_cast<std::size_t>(label)] - static_cast<int>(at) - 1;
      };
      const int on_true = offset(code_[at].on_true);
      const int on_false = offset(code_[at].on_false);
      if (on_true < 0 || on_true > 255 || on_false < 0 || on_false > 255) {
        return base::Failure("seccomp filter: a jump out of range");
      }
      op.jt = static_cast<std::uint8_t>(on_true);
      op.jf = static_cast<std::uint8_t>(on_false);
      out.push_back(op);
    }
    return out;
  }

 private:
  static constexpr int kNext = -1;
  struct Op {
    sock_filter op;
    int on_true;
    int on_false;
  };

  int Size() const { return static_cast<int>(code_.size()); }
  void Emit(sock_filter op) { code_.push_back({op, kNext, kNext}); }
  void Jump(std::uint16_t kind, std::uint32_t value, int on_true, int on_false) {
    code_.push_back({BPF_JUMP(BPF_JMP | kind | BPF_K, value, 0, 0), on_true, on_false});
  }

  std::vector<Op> code_;
  std::vector<int> labels_;
};

constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The argument check of one allowed call, which ends in a return: BPF
// jumps only forward, so each check has its own.
void emitCheck(Program& program, Check check, std::span<const int> writable) {
  const int pass = program.Label();
  switch (check) {
    case Check::kNone: break;
    case Check::kWritable:
      program.LoadArgument(0);
      for (const int descriptor : writable) {
        program.JumpIfEqual(static_cast<std::uint32_t>(descriptor), pass);
      }
      break;
    case Check::kNewThread:
      program.LoadArgument(0);
      program.JumpIfBits(CLONE_THREAD, pass);
      break;
    case Check::kOwnProcess:
      program.LoadArgument(0);
      program.JumpIfEqual(static_cast<std::uint32_t>(getpid()), pass);
      break;
    case Check::kReleaseRing: {
      const int other = program.Label();
      program.LoadArgument(1);
      program.JumpUnlessEqual(SOL_PACKET, other);
      program.LoadArgument(2);
      program.JumpIfEqual(PACKET_RX_RING, pass);
      program.Bind(other);
      break;
    }
    case Check::kInterfaceFlags:
      program.LoadArgument(1);
      program.JumpIfEqual(SIOCGIFFLAGS, pass);
      break;
    case Check::kStatusFlags:
      program.LoadArgument(1);
      program.JumpIfEqual(F_GETFL, pass);
      program.JumpIfEqual(F_SETFL, pass);
      break;
  }
  program.Return(kRefuse);
  program.Bind(pass);
  program.Return(SECCOMP_RET_ALLOW);
}

}  // namespace

base::Result<std::vector<sock_filter>> CallFilter(std::span<const int> writable) {
  Program program;
  const int refuse = program.Label();
  const int allow = program.Label();
  const int no_clone3 = program.Label();

  // The numbers below are the build's architecture's: a call of another
  // one (a 32-bit int 0x80 or x32 on x86-64, AArch32 on arm64) would mean
  // something else by them.
  program.Load(offsetof(seccomp_data, arch));
  program.JumpUnlessEqual(kArchitecture, refuse);
  program.Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  program.JumpIfAtLeast(kX32Bit, refuse);
#endif
  // clone3 passes its flags in memory, where the filter cannot look: it
  // reports "not implemented", and the C library falls back to clone,
  // whose flags the filter checks.
  program.JumpIfEqual(SYS_clone3, no_clone3);

  const std::vector<Allowed> calls = allowedCalls();
  std::vector<int> checks;
  for (const Allowed& entry : calls) {
    const int target = entry.check == Check::kNone ? allow : program.Label();
    if (entry.check != Check::kNone) checks.push_back(target);
    program.JumpIfEqual(static_cast<std::uint32_t>(entry.call), target);
  }
  program.Bind(refuse);
  program.Return(kRefuse);
  program.Bind(allow);
  program.Return(SECCOMP_RET_ALLOW);
  program.Bind(no_clone3);
  program.Return(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));

  auto next_check = checks.begin();
  for (const Allowed& entry : calls) {
    if (entry.check == Check::kNone) continue;
    program.Bind(*next_check++);
    emitCheck(program, entry.check, writable);
  }
  return program.Finish();
}

namespace {

struct CloseDirectory {
  void operator()(DIR* listing) const { closedir(listing); }
};

}  // namespace

base::Result<int> RestrictPaths() {
  const long kernel_abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  if (kernel_abi < 0) {
    // Not built in, disabled at boot, or refused by a container's own
    // seccomp profile: the system-call layer confines alone.
    if (errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return 0;
    return base::Failure(failed("landlock_create_ruleset"));
  }
  const int abi = static_cast<int>(std::min<long>(kernel_abi, kLandlockAbi));
  const RulesetAttr attr = rulesetFor(abi);
  const base::UniqueFd ruleset(
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset.valid()) return base::Failure(failed("landlock_create_ruleset"));
  if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    return base::Failure(failed("landlock_restrict_self"));
  }
  return abi;
}

base::Error RestrictCalls(std::span<const int> writable) {
  base::Result<std::vector<sock_filter>> filter = CallFilter(writable);
  if (!filter) return filter.error();
  const sock_fprog program{static_cast<unsigned short>(filter->size()), filter->data()};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return failed("seccomp");
  return {};
}

base::Error Confine(std::span<const int> writable) {
  if (const base::Result<int> paths = RestrictPaths(); !paths) return paths.error();
  return RestrictCalls(writable);
}

std::vector<int> EventCounters() {
  std::vector<int> counters;
  const std::unique_ptr<DIR, CloseDirectory> listing(opendir("/proc/self/fd"));
  if (!listing) return counters;
  constexpr std::string_view kEventCounter = "anon_inode:[eventfd]";
  while (const dirent* entry = readdir(listing.get())) {
    char* end = nullptr;
    const long descriptor = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || descriptor == dirfd(listing.get())) continue;
    const std::string link = base::Format("/proc/self/fd/%d", descriptor);
    char target[64];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == kEventCounter) {
      counters.push_back(static_cast<int>(descriptor));
    }
  }
  std::sort(counters.begin(), counters.end());
  return counters;
}

}  // namespace sandbox
