#include "pktgrab/signal_watcher.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <memory>

#include "base/format.h"
#include "base/system_error.h"

namespace pktgrab {

std::string signalDescription(int signal) {
  static constexpr const char* kDescriptions[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  constexpr int kKnown = sizeof kDescriptions / sizeof kDescriptions[0];
  if (signal > 0 && signal < kKnown) return kDescriptions[signal];
  return base::Format("signal %d", signal);
}

bool SignalSlot::Offer(int signal) {
  int empty = 0;
  return signal_.compare_exchange_strong(empty, signal);
}

int SignalSlot::Take() { return signal_.exchange(0); }

bool isSynchronousFault(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS: return si_code > 0;
    default: return false;
  }
}

namespace {

// Process-wide, as signal dispositions are: the handler has no other way
// to reach them. A semaphore rather than a descriptor wakes the watcher:
// sem_post may be called from a handler, and the confined run may write to
// no descriptor but its stream's and its log's.
SignalSlot queued;
sem_t wakeup;
std::atomic<bool> watching{false};

void queueSignal(int signal, siginfo_t* info, void* /*context*/) {
  if (isSynchronousFault(signal, info->si_code)) {
    // Returning would run the faulting instruction again, forever. The
    // signal is blocked inside its handler, so the re-raised one arrives
    // on return, with the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return;
  }
  const int saved_errno = errno;
  // Only an overflowing count could refuse this, and one post suffices.
  if (queued.Offer(signal)) sem_post(&wakeup);
  errno = saved_errno;
}

base::Error installHandlers() {
  struct sigaction action {};
  action.sa_sigaction = &queueSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  // Handlers never nest, so the first signal the kernel hands over is the
  // one queued.
  sigfillset(&action.sa_mask);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    if (sigaction(signal, &action, nullptr) == 0) continue;
    // glibc keeps a few real-time signals for its own threads and refuses them.
    if (errno == EINVAL) continue;
    return base::Error(base::Format("sigaction(%d): %s", signal, base::SystemErrorText(errno)));
  }
  return {};
}

void* watch(void* argument) {
  std::unique_ptr<std::function<void(int)>> on_signal(
      static_cast<std::function<void(int)>*>(argument));
  while (sem_wait(&wakeup) != 0) {
    if (errno != EINTR) return nullptr;
  }
  if (const int signal = queued.Take(); signal != 0) (*on_signal)(signal);
  return nullptr;
}

base::Error startWatcher(std::function<void(int)> on_signal) {
  // The watcher starts with every signal blocked and passes that mask on
  // to the threads it starts; the main thread's mask is put back at once.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  auto owned = std::make_unique<std::function<void(int)>>(std::move(on_signal));
  pthread_t thread;
  const int failed = pthread_create(&thread, nullptr, &watch, owned.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failed != 0) {
    return base::Error(
        base::Format("starting the signal watcher: %s", base::SystemErrorText(failed)));
  }
  (void)owned.release();  // now the watcher's
  // Fails only for a thread that cannot be joined, which this one can.
  (void)pthread_detach(thread);
  return {};
}

void interruptOnly(int /*signal*/) {}

}  // namespace

void resetInheritedSignals() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction current {};
    // Fails only for the C library's reserved numbers, which nothing
    // outside it can have set to be ignored.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
  }
}

void interruptBlockedCall(pthread_t thread) {
  struct sigaction action {};
  action.sa_handler = &interruptOnly;  // no SA_RESTART: the call fails instead
  sigfillset(&action.sa_mask);
  sigaction(SIGRTMIN, &action, nullptr);
  pthread_kill(thread, SIGRTMIN);
}

base::Error watchSignals(std::function<void(int)> on_signal) {
  [[maybe_unused]] const bool watched_before = watching.exchange(true);
  assert(!watched_before && "signals are watched once per process");
  // Fails only for a count above SEM_VALUE_MAX.
  sem_init(&wakeup, 0, 0);
  // The handlers post to it from now on, for the rest of the process.
  if (base::Error error = installHandlers()) return error;
  return startWatcher(std::move(on_signal));
}

}  // namespace pktgrab
