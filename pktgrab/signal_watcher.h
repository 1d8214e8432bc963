// Turns any signal into one orderly stop: handlers for every catchable
// signal put the signal into a queue of one place, and a watcher thread
// takes the first one out and acts on it once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>

#include "base/error.h"

namespace pktgrab {

/// The conventional lower-case description ("interrupt", "broken pipe");
/// "signal N" for numbers without one.
std::string signalDescription(int signal);

/// A queue of capacity one for signal numbers, safe to fill from a signal
/// handler: lock-free and without allocation.
class SignalSlot {
 public:
  /// Queues signal (non-zero); false, and the signal dropped, when full.
  bool Offer(int signal);
  /// Empties the queue; 0 when it was empty.
  int Take();

 private:
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> signal_{0};
};

/// Whether a handler must not swallow this delivery: a fault raised by the
/// kernel for the faulting instruction (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
/// SIGTRAP or SIGSYS with a positive si_code), which would recur forever
/// if the handler returned. The same signals sent with kill are not faults.
bool isSynchronousFault(int signal, int si_code);

/// Undoes the signal state the starting program may have left behind: an
/// inherited mask would keep the watcher from ever seeing a signal, and an
/// inherited ignored one would not take its default effect before the
/// watch starts. Unblocks every signal on the calling thread and gives
/// every ignored signal its default action. Meant for the start of main,
/// while that thread is the only one.
void resetInheritedSignals();

/// From now on every catchable signal (all but SIGKILL and SIGSTOP, and
/// the C library's reserved ones) is queued instead of taking its default
/// effect, and a detached watcher thread waits for the first one and calls
/// on_signal with it, once; later signals are dropped. Faults are not
/// queued: they get their default action. The watcher and the threads it
/// starts run with all signals blocked, so handlers run on the other
/// threads. Once per process.
base::Error watchSignals(std::function<void(int)> on_signal);

/// Ends a system call that thread is blocked in (a write to a full pipe,
/// say) with EINTR, or with the part already done, instead of resuming it
/// as the watched signals do: sends thread SIGRTMIN, first given a handler
/// that does nothing and restarts nothing. Meant for after the one watched
/// signal has been acted on, when SIGRTMIN has nothing left to report.
void interruptBlockedCall(pthread_t thread);

}  // namespace pktgrab
