// The capture run: open the interface, attach the pcap writer to standard
// output, install the filter, then let libpcap copy packets there until a
// signal asks to stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pktgrab/options.h"
#include "proto/pcap/pcap.h"

namespace pktgrab {

/// The one retry after libpcap rejects a filter: some hosts cannot resolve
/// the protocol name behind "ip proto \tcp", and plain "tcp" needs no name.
/// The rewrite is wider, though: "ip proto \tcp" matches TCP over IPv4
/// only, plain "tcp" TCP over IPv6 as well. Gives the rewritten expression
/// (first occurrence only) when the error says "unknown ip proto" and the
/// expression holds "ip proto \tcp"; nothing otherwise.
std::optional<std::string> filterFallback(const base::Error& rejected, std::string_view expression);

/// A filter that is in place.
struct InstalledFilter {
  std::string expression;  // as installed, after any rewrite
  std::uint32_t instructions = 0;
};

/// Installs the expression, with the fallback above; the error of the last
/// attempt when none succeeds.
base::Result<InstalledFilter> installFilter(capture::Pcap& handle, std::string expression);

/// The WARN line for the packets the kernel dropped between two readings
/// of the capture's counts (when the filter was installed, at the stop),
/// for want of room in the ring; nothing when it dropped none.
std::optional<std::string> dropReport(const capture::CaptureCounts& at_filter,
                                      const capture::CaptureCounts& at_stop);

/// How long a stop request waits for the capture loop to finish the write
/// it is in before ending that write; see endStalledWrite.
inline constexpr std::chrono::milliseconds kStalledWriteGrace{2000};

/// After a stop request: waits until stream_done (the loop has returned
/// and the drain has ended), and once the grace period is over without
/// it, ends the system call capture_thread is blocked in, again every
/// 100 ms. The loop ends after the record it is writing, at once while the
/// reader keeps reading; a reader that has stopped reading leaves the
/// write blocked for good, and with it the run, so its last record may be
/// cut short instead.
void endStalledWrite(const std::atomic<bool>& stream_done, pthread_t capture_thread);

/// Runs the capture from opening to the orderly stop and returns the exit
/// status (0). Every failure on the way ends the process with a FATAL line
/// and status 1, without closing anything. The pcap writer on standard
/// output is never closed, on the orderly stop neither.
int runCapture(const CaptureSettings& settings);

}  // namespace pktgrab
