// pktgrab: captures packets on one interface and writes them to standard
// output as a pcap stream until a signal asks it to stop.

#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "log/log.h"
#include "pktgrab/build_info.h"
#include "pktgrab/descriptors.h"
#include "pktgrab/options.h"
#include "pktgrab/privileges.h"
#include "pktgrab/run.h"
#include "pktgrab/self_check.h"
#include "pktgrab/signal_watcher.h"

namespace {

// Running out of memory ends the run like any other fatal condition, with
// one FATAL line and status 1, rather than an abort. Should writing that
// line need memory that is not there either, the second entry just exits.
void outOfMemory() {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) _exit(1);
  logging::Fatal("out of memory");
}

// The arguments after the program's name; none when even the name is
// missing (execve with an empty list gives argc 0).
std::vector<std::string> argumentsAfterName(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  // An inherited mask or ignored signal would keep a stop from arriving.
  pktgrab::resetInheritedSignals();
  // Before anything opens a descriptor, which would otherwise take the
  // number of a closed standard one.
  const base::Result<pktgrab::ClosedDescriptors> closed = pktgrab::fillStandardDescriptors();
  std::set_new_handler(&outOfMemory);
  logging::SetLevel(logging::INFO);
  logging::SharedLogger().SetPrefix("[pktgrab] ");
  if (!closed) logging::Fatalln(closed.error());
  // Even what -help or -version print would be lost.
  if (closed->output) logging::Fatal("standard output is not open");
  // Reading the options may start a credential_process, and it parses
  // files and answers from the network: CAP_NET_RAW stays out of effect
  // until the capture is activated.
  if (const base::Error error = pktgrab::confineFromStart()) logging::Fatalln(error);

  pktgrab::configInit(argumentsAfterName(argc, argv));
  logging::Printf("%s version %s %s %s", pktgrab::kName, pktgrab::releaseVersion(),
                  pktgrab::buildLine(), pktgrab::kCopyright);

  if (const base::Error error = pktgrab::checkSelf()) logging::Fatalln(error);

  // The program's own code runs on one processor at a time without any
  // affinity setting: the main thread spends the capture inside libpcap's
  // loop, the signal watcher blocks until a signal arrives, and the thread
  // that delivers the break request only calls pcap_breakloop. No other
  // thread is started.
  return pktgrab::runCapture(pktgrab::captureSettings(pktgrab::options()));
}
