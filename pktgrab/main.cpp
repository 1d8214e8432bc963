// pktgrab: captures packets on one interface and writes them to standard
// output as a pcap stream until a signal asks it to stop.

#include "log/log.h"
#include "pktgrab/build_info.h"
#include "pktgrab/options.h"
#include "pktgrab/run.h"
#include "pktgrab/self_check.h"

int main() {
  // The program's own code runs on one processor at a time without any
  // affinity setting: the main thread spends the capture inside libpcap's
  // loop, the signal watcher blocks until a signal arrives, and the thread
  // that delivers the break request only calls pcap_breakloop. No other
  // thread is started.
  logging::SetLevel(logging::INFO);
  logging::SharedLogger().SetPrefix("[pktgrab] ");

  pktgrab::configInit();
  logging::Printf("%s version %s %s %s", pktgrab::kName, pktgrab::releaseVersion(),
                  pktgrab::buildLine(), pktgrab::kCopyright);

  if (const base::Error error = pktgrab::checkSelf()) logging::Fatalln(error);

  return pktgrab::runCapture(pktgrab::captureSettings(pktgrab::options()));
}
