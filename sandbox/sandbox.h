// Confinement of a running capture: once the capture is open and privilege
// is given up, the process keeps only what reading its capture, writing its
// stream and log, and stopping on a signal need. Two layers, each enough on
// its own for what it covers: Landlock (no path may be opened or made, no
// TCP port bound or connected to, no signal sent out of the process) and a
// seccomp allow-list of system calls.
#pragma once

#include <linux/filter.h>

#include <span>
#include <vector>

#include "base/error.h"

namespace sandbox {

/// The Landlock ABI this build knows every right of.
inline constexpr int kLandlockAbi = 7;

/// Puts the calling thread into a Landlock domain that handles every
/// file-system right of the kernel's ABI (up to kLandlockAbi) with no rule
/// granting any, denies TCP bind and connect (ABI 4 on) and scopes signals
/// and abstract UNIX sockets to the domain (ABI 6 on). Returns the ABI that
/// was applied, 0 when the kernel has no Landlock (not built in, disabled,
/// or hidden by a container's own filter): that is not a failure, the
/// system-call layer still holds. Needs no_new_privs. Threads started later
/// inherit the domain; threads already running do not, so call it while the
/// calling thread is the only one.
base::Result<int> RestrictPaths();

/// Installs the seccomp filter: the system calls of the capture loop, the
/// stop, the signal watcher, the logger, memory management and the exit
/// are allowed, write and writev only to the descriptors in writable,
/// new threads but no new process, signals only to the process's own
/// threads; any other call, and any call of another architecture, fails
/// with EPERM. Needs no_new_privs. Applies to the calling thread and the
/// threads it starts later, so call it while the calling thread is the
/// only one.
base::Error RestrictCalls(std::span<const int> writable);

/// The classic BPF program that RestrictCalls installs, for writable.
/// Exposed so that it can be checked where seccomp itself cannot run (an
/// emulator running another architecture's build).
base::Result<std::vector<sock_filter>> CallFilter(std::span<const int> writable);

/// Both layers, Landlock first (its set-up calls are not on the list).
base::Error Confine(std::span<const int> writable);

/// The event counters (eventfd) open in the process, in ascending order.
/// A counter carries no data out of the process: writing one only wakes its
/// reader, as libpcap's break request wakes its capture loop through one.
std::vector<int> EventCounters();

}  // namespace sandbox
