/*
 * Tests the description table, the one-place slot and the fault test as pure functions, then the
 * process-wide watcher in death tests. Each death test runs in a child process of its own, because
 * handlers, the single watch and the SIGRTMIN disposition cannot be undone. watchThen reports the
 * signal the watcher saw as the child's exit status. Further tests check that interruptBlockedCall
 * ends a write blocked on a full pipe, that refused handlers (forced with seccomp) leave no
 * descriptor, and that resetInheritedSignals clears an inherited mask and ignored signals.
 */
#include "pktgrab/signal_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "proto/pcap/descriptor_test_support.h"

namespace pktgrab {
namespace {

// The table covers 1 to 31, so 0, 32 and SIGRTMAX fall outside it and get "signal N".
TEST(SignalDescriptionTest, ConventionalNames) {
  struct {
    int signal;
    const char* want;
  } cases[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGFPE, "floating point exception"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGCHLD, "child exited"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGWINCH, "window changed"},
      {SIGPWR, "power failure"},
      {SIGSYS, "bad system call"},
      {0, "signal 0"},
      {32, "signal 32"},
      {SIGRTMAX, "signal 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(signalDescription(c.signal), c.want);
  }
}

// A second offer is refused even when it repeats the held signal. Once Take empties the slot, an
// offer is accepted again.
TEST(SignalSlotTest, HoldsOneSignalAndDropsTheRest) {
  SignalSlot slot;
  EXPECT_EQ(slot.Take(), 0);
  EXPECT_TRUE(slot.Offer(SIGINT));
  EXPECT_FALSE(slot.Offer(SIGTERM));
  EXPECT_FALSE(slot.Offer(SIGINT));
  EXPECT_EQ(slot.Take(), SIGINT);
  EXPECT_EQ(slot.Take(), 0);
  EXPECT_TRUE(slot.Offer(SIGTERM));
  EXPECT_EQ(slot.Take(), SIGTERM);
}

// Only the six fault signals with a positive si_code count. SI_USER, SI_TKILL and SI_QUEUE are not
// positive, so a sent SIGSEGV is queued. A positive code on SIGINT or SIGCHLD is not a fault
// either.
TEST(SignalFaultTest, OnlyKernelRaisedFaultsAreFaults) {
  struct {
    int signal;
    int code;
    bool want;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, true}, {SIGBUS, BUS_ADRERR, true}, {SIGFPE, FPE_INTDIV, true},
      {SIGILL, ILL_ILLOPN, true},   {SIGTRAP, SI_KERNEL, true}, {SIGSYS, 1, true},
      {SIGSEGV, SI_USER, false},    {SIGSEGV, SI_TKILL, false}, {SIGSEGV, SI_QUEUE, false},
      {SIGCHLD, CLD_EXITED, false}, {SIGINT, SI_KERNEL, false}, {SIGPIPE, SI_USER, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signal << " " << c.code);
    EXPECT_EQ(isSynchronousFault(c.signal, c.code), c.want);
  }
}

// Signal dispositions are process-wide and the watcher acts once, so every
// test below runs in a child process of its own. The child's exit status is
// the signal the watcher reported; 100 means none arrived in time.
[[noreturn]] void watchThen(const std::function<void()>& deliver) {
  // The callback runs on the watcher thread, and _exit there ends the whole child with the signal
  // number as its status.
  if (!watchSignals([](int signal) { _exit(signal); }).ok()) _exit(101);
  deliver();
  // Waits up to 500 × 10 ms = 5 s for the watcher before reporting 100.
  for (int i = 0; i < 500; ++i) usleep(10000);
  _exit(100);
}

// kill gives SI_USER, so even SIGSEGV and SIGBUS are queued here. Stop and continue signals reach
// the watcher instead of stopping the child.
TEST(SignalWatcherDeathTest, EveryKindOfSignalReachesTheWatcher) {
  const int signals[] = {SIGHUP,  SIGINT,   SIGQUIT, SIGTERM, SIGUSR1,  SIGUSR2, SIGALRM,
                         SIGCHLD, SIGWINCH, SIGURG,  SIGCONT, SIGTSTP,  SIGTTIN, SIGTTOU,
                         SIGPWR,  SIGSEGV,  SIGBUS,  SIGABRT, SIGRTMIN, SIGRTMAX};
  for (const int signal : signals) {
    SCOPED_TRACE(signalDescription(signal));
    EXPECT_EXIT(watchThen([signal] { kill(getpid(), signal); }), testing::ExitedWithCode(signal),
                "");
  }
}

// With the read end closed, the write fails with EPIPE and raises SIGPIPE. A write that succeeds
// exits 103.
TEST(SignalWatcherDeathTest, BrokenPipeOnTheWritingThreadIsCaught) {
  // The kernel directs this SIGPIPE at the writing thread, not the process.
  EXPECT_EXIT(watchThen([] {
                int ends[2];
                if (pipe(ends) != 0) _exit(102);
                close(ends[0]);
                const char byte = 'x';
                if (write(ends[1], &byte, 1) != -1) _exit(103);
              }),
              testing::ExitedWithCode(SIGPIPE), "");
}

// The status holds both counts: 100 × calls + first. One call for SIGUSR1 gives 100 + SIGUSR1. The
// loop waits until that call has happened before it sends more signals, so the later ones find the
// watch already done.
TEST(SignalWatcherDeathTest, OnlyTheFirstSignalIsActedOn) {
  static std::atomic<int> calls{0};
  static std::atomic<int> first{0};
  EXPECT_EXIT(
      {
        if (!watchSignals([](int signal) {
               first = signal;
               ++calls;
             }).ok()) {
          _exit(101);
        }
        kill(getpid(), SIGUSR1);
        for (int i = 0; i < 500 && calls == 0; ++i) usleep(10000);
        kill(getpid(), SIGUSR2);
        kill(getpid(), SIGHUP);
        raise(SIGTERM);
        usleep(200000);
        // Still alive: none of the later signals took its default effect.
        _exit(calls * 100 + first);
      },
      testing::ExitedWithCode(100 + SIGUSR1), "");
}

// KilledBySignal, and not an exit with the signal's number, shows that the fault took its default
// action instead of reaching the watcher.
TEST(SignalWatcherDeathTest, RealFaultsKeepTheirDefaultEffect) {
  // The trap instruction is ud2 on x86-64 and brk on arm64.
#if defined(__aarch64__)
  constexpr int kTrapSignal = SIGTRAP;
#else
  constexpr int kTrapSignal = SIGILL;
#endif
  EXPECT_EXIT(watchThen([] { __builtin_trap(); }), testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(watchThen([] {
                // A write to a PROT_NONE page faults with a positive si_code, unlike the SIGSEGV
                // sent with kill above.
                void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (page == MAP_FAILED) _exit(102);
                *static_cast<volatile char*>(page) = 1;
              }),
              testing::KilledBySignal(SIGSEGV), "");
}

// The pipe is filled without blocking until write refuses, then O_NONBLOCK is cleared so the next
// write blocks. The interrupt is repeated because one sent before the writer enters write would be
// handled and leave the write blocked. EINTR is expected because the single byte was never written
// in part.
TEST(SignalWatcherDeathTest, InterruptEndsAWriteToAFullPipe) {
  // In a child of its own: it changes how SIGRTMIN is handled.
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK) != 0) _exit(101);
        const char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
        static std::atomic<bool> returned{false};
        static std::atomic<int> result{0};
        static int write_end;
        write_end = ends[1];
        pthread_t writer;
        auto blocked_write = [](void*) -> void* {
          // The thread start routine cannot capture, so it reaches the descriptor and its results
          // through statics.
          const char byte = 'x';
          result = write(write_end, &byte, 1) == -1 ? errno : 0;
          returned = true;
          return nullptr;
        };
        if (pthread_create(&writer, nullptr, blocked_write, nullptr) != 0) _exit(102);
        usleep(50000);
        if (returned) _exit(103);  // the pipe was not full
        for (int i = 0; i < 500 && !returned; ++i) {
          interruptBlockedCall(writer);
          usleep(10000);
        }
        if (!returned) _exit(104);
        pthread_join(writer, nullptr);
        _exit(result == EINTR ? 0 : 105);
      },
      testing::ExitedWithCode(0), "");
}

// Makes every later sigaction of this process fail with EPERM.
bool refuseSigaction() {
  // Loads the system call number. On rt_sigaction it falls through to the EPERM return, and any
  // other call jumps one rule ahead to ALLOW.
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigaction, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
  // Without no_new_privs, a process lacking CAP_SYS_ADMIN cannot install a seccomp filter.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The first sigaction, for signal 1, is refused, so watchSignals returns before any thread starts.
// Only the semaphore has been set up, and it opens no descriptor, so the count is unchanged.
TEST(SignalWatcherDeathTest, RefusedHandlersLeaveNoDescriptorBehind) {
  EXPECT_EXIT(
      {
        if (!refuseSigaction()) _exit(101);
        const int before = capture::test_support::OpenDescriptors();
        const base::Error error = watchSignals([](int) {});
        if (error.message() != "sigaction(1): operation not permitted") _exit(102);
        _exit(capture::test_support::OpenDescriptors() == before ? 0 : 103);
      },
      testing::ExitedWithCode(0), "");
}

// Exit 101 means the mask was not emptied. Exit 102 means SIGHUP was still ignored. Being killed
// by SIGHUP shows that its default action is back.
TEST(SignalWatcherDeathTest, InheritedMaskAndIgnoredSignalsAreUndone) {
  // What a starting program may leave: blocked and ignored stop signals.
  EXPECT_EXIT(
      {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGRTMIN}) {
          sigaddset(&blocked, signal);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        signal(SIGHUP, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        resetInheritedSignals();
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        if (!sigisemptyset(&now)) _exit(101);
        // Before the watch starts, a signal has its default effect again.
        kill(getpid(), SIGHUP);
        _exit(102);
      },
      testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace pktgrab
