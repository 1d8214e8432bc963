#include "pktgrab/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#if defined(PKTGRAB_SANITIZED) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/format.h"
#include "log/log.h"
#include "pktgrab/descriptors.h"
#include "pktgrab/privileges.h"
#include "pktgrab/signal_watcher.h"
#include "proto/tcp/sniffer/sniffer.h"
#include "sandbox/sandbox.h"

namespace pktgrab {

std::optional<std::string> filterFallback(const base::Error& rejected,
                                          std::string_view expression) {
  constexpr std::string_view kEscaped = "ip proto \\tcp";
  if (rejected.message().find("unknown ip proto") == std::string::npos) return std::nullopt;
  const std::size_t at = expression.find(kEscaped);
  if (at == std::string_view::npos) return std::nullopt;
  std::string rewritten(expression);
  rewritten.replace(at, kEscaped.size(), "tcp");
  return rewritten;
}

base::Result<InstalledFilter> installFilter(capture::Pcap& handle, std::string expression) {
  base::Result<std::uint32_t> attempt = handle.Setfilter(expression);
  if (!attempt) {
    std::optional<std::string> retry = filterFallback(attempt.error(), expression);
    if (!retry) return base::Failure(std::move(attempt.error()));
    expression = std::move(*retry);
    attempt = handle.Setfilter(expression);
    if (!attempt) return base::Failure(std::move(attempt.error()));
  }
  return InstalledFilter{std::move(expression), *attempt};
}

std::optional<std::string> dropReport(const capture::CaptureCounts& at_filter,
                                      const capture::CaptureCounts& at_stop) {
  // The kernel's counters are 32 bits wide and wrap; the differences
  // still hold for any capture that sees fewer than 2^32 packets.
  const std::uint32_t dropped = at_stop.dropped - at_filter.dropped;
  if (dropped == 0) return std::nullopt;
  const std::uint32_t received = at_stop.received - at_filter.received;
  return base::Format(
      "the kernel dropped %d of %d packets for want of room in the capture buffer; raise -B",
      dropped, received);
}

void endStalledWrite(const std::atomic<bool>& stream_done, pthread_t capture_thread) {
  using namespace std::chrono_literals;
  constexpr auto kPoll = 100ms;
  for (auto waited = 0ms; !stream_done; waited += kPoll) {
    if (waited >= kStalledWriteGrace) interruptBlockedCall(capture_thread);
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

// What the signal watcher and the capture thread share about the stop.
struct StopState {
  // When the stop was asked for, as system_clock ticks since the epoch:
  // the drain writes what the kernel captured up to then.
  std::atomic<std::chrono::system_clock::rep> requested_at{0};
  // The loop and the drain have ended: no write is left to wait for.
  std::atomic<bool> stream_done{false};

  // Now, should the break have come from anywhere but the watcher.
  std::chrono::system_clock::time_point RequestedAt() const {
    const std::chrono::system_clock::rep at = requested_at;
    if (at == 0) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(at));
  }
};

// From here on the run reads its capture, writes its stream and its log,
// and stops on a signal: nothing else is left to it. The descriptors it may
// write are its stream's, its log's and libpcap's wake-up counter, which a
// break request writes to end a wait for packets.
base::Error confine() {
  std::vector<int> writable{STDOUT_FILENO, STDERR_FILENO};
  const std::vector<int> counters = sandbox::EventCounters();
  writable.insert(writable.end(), counters.begin(), counters.end());
  return sandbox::Confine(writable);
}

void reportDrops(capture::Pcap& handle, const base::Result<capture::CaptureCounts>& at_filter) {
  if (!at_filter) return;
  const base::Result<capture::CaptureCounts> at_stop = handle.Stats();
  if (!at_stop) return;
  if (std::optional<std::string> report = dropReport(*at_filter, *at_stop)) {
    logging::Warnln(*report);
  }
}

// Activating the socket is the one step that needs CAP_NET_RAW, so it is
// in effect for this call only; everything before ran without it.
base::Result<std::unique_ptr<capture::Pcap>> openWithNetRaw(const CaptureSettings& settings) {
  base::Result<RaisedNetRaw> raised = RaisedNetRaw::raise();
  if (!raised) logging::Fatalf("Raising CAP_NET_RAW failed: %s", raised.error());
  return sniffer::CustomPcapOpenLive(settings.interface, settings.buffer_bytes, settings.snaplen,
                                     /*promisc=*/false, /*timeout=*/0);
}

}  // namespace

int runCapture(const CaptureSettings& settings) {
  base::Result<std::unique_ptr<capture::Pcap>> opened = openWithNetRaw(settings);
  if (!opened) {
    logging::Fatalf("CustomPcapOpenLive(%s) failed: %s", settings.interface, opened.error());
  }
  // Shared with the signal watcher, which may still be inside BreakLoop
  // when the run ends.
  std::shared_ptr<capture::Pcap> handle = std::move(*opened);

  // The socket is open: nothing after this needs privilege, and the
  // filter compiler handles text from outside and resolves names, so it
  // runs without any. This thread is still the only one, so the watcher
  // and the break threads start without any too. A privilege that cannot
  // be given up is not worth capturing with.
  if (base::Error drop_error = dropPrivileges()) {
    logging::Fatalf("Giving up privileges failed: %s", drop_error);
  }

  growPipe(STDOUT_FILENO);
  base::Result<capture::DumpWriter> writer = handle->DumpFopen(STDOUT_FILENO);
  if (!writer) logging::Fatalf("DumpFopen failed: %s", writer.error());
  // The writer is never closed, and standard output with it: the fatal
  // paths below end the process at once without closing anything, and at
  // the orderly stop the loop has already written out all the stream held,
  // so the process's end can take the rest.
  writer->KeepOpenUntilExit();

  base::Result<InstalledFilter> filter = installFilter(*handle, settings.filter);
  if (!filter) logging::Fatalf("Setfilter failed: %s", filter.error());
#if defined(PKTGRAB_SANITIZED) && defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check stops the threads with a helper process and
  // reads /proc/self/maps, neither of which the sandbox below allows: in a
  // sanitized build it runs here, once, instead of at the exit. Before the
  // watch starts, because it blocks every signal while it runs, which a
  // starting program that waits for the filter's line could take for a
  // watcher.
  __lsan_do_leak_check();
#endif
  // Read now, so that the report leaves out what the kernel dropped while
  // the filter was not yet in place, of packets no one asked for.
  const base::Result<capture::CaptureCounts> at_filter = handle->Stats();

  // Before the signal watcher starts: Landlock and seccomp bind the calling
  // thread and the threads it starts from then on, not those already
  // running, so this thread must still be the only one. A kernel without
  // Landlock only loses that layer; the system-call filter cannot fail to
  // install with no_new_privs set, and a run it cannot confine does not
  // capture.
  if (base::Error confine_error = confine()) {
    logging::Fatalf("Confining the capture failed: %s", confine_error);
  }

  auto stop = std::make_shared<StopState>();
  const base::Error watch_error =
      watchSignals([handle, stop, capture_thread = pthread_self()](int signal) {
        stop->requested_at = std::chrono::system_clock::now().time_since_epoch().count();
        logging::Printf("signal: %s", signalDescription(signal));
        handle->BreakLoop();
        endStalledWrite(stop->stream_done, capture_thread);
      });
  if (watch_error) logging::Fatalf("Watching signals failed: %s", watch_error);
  // Only now: a starting program takes this line as the sign that a signal
  // stops the capture cleanly, which it does from the watch on.
  logging::Printf("[%s] Applying filter [%d]: %s", settings.interface, filter->instructions,
                  filter->expression);

  // Returns on the break request or on a capture error. After the break,
  // what the kernel captured before the signal is still in its ring; after
  // a capture error there is nothing more to read.
  if (handle->Dump(*writer) == capture::LoopEnd::kBreak) {
    handle->Drain(*writer, stop->RequestedAt());
  }
  stop->stream_done = true;
  reportDrops(*handle, at_filter);
  logging::Println("exiting");
  handle->Close();
  return 0;
}

}  // namespace pktgrab
