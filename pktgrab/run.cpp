#include "pktgrab/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "log/log.h"
#include "pktgrab/descriptors.h"
#include "pktgrab/privileges.h"
#include "pktgrab/signal_watcher.h"
#include "proto/tcp/sniffer/sniffer.h"

namespace pktgrab {

CaptureSettings captureSettings(const Options& values) {
  return {values.interface, values.filter, bufferBytes(values.buffer_mib),
          lowInt32(values.snaplen)};
}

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

void endStalledWrite(const std::atomic<bool>& loop_returned, pthread_t capture_thread) {
  using namespace std::chrono_literals;
  constexpr auto kPoll = 100ms;
  for (auto waited = 0ms; !loop_returned; waited += kPoll) {
    if (waited >= kStalledWriteGrace) interruptBlockedCall(capture_thread);
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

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
  logging::Printf("[%s] Applying filter [%d]: %s", settings.interface, filter->instructions,
                  filter->expression);

  auto loop_returned = std::make_shared<std::atomic<bool>>(false);
  const base::Error watch_error =
      watchSignals([handle, loop_returned, capture_thread = pthread_self()](int signal) {
        logging::Printf("signal: %s", signalDescription(signal));
        handle->BreakLoop();
        endStalledWrite(*loop_returned, capture_thread);
      });
  if (watch_error) logging::Fatalf("Watching signals failed: %s", watch_error);

  // Returns on the break request or on a capture error; both end the run
  // the same way.
  handle->Dump(*writer);
  *loop_returned = true;
  logging::Println("exiting");
  handle->Close();
  return 0;
}

}  // namespace pktgrab
