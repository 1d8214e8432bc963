#include "proto/pcap/pcap_posix.h"

#include <fcntl.h>

namespace capture {

int setnonblock_fd(int descriptor, int nonblocking) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  const int wanted = nonblocking != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return fcntl(descriptor, F_SETFL, wanted) < 0 ? -1 : 0;
}

void dump_packet(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes) {
  pcap_dump(user, header, bytes);
}

void do_dump(pcap_t* handle, pcap_dumper_t* dumper) {
  // What pcap_loop does with no count, plus one flush per batch: each
  // record reaches the descriptor before the next wait for packets. The
  // loop's result and a failed flush are dropped: a break request and a
  // capture error both just end the capture, and a reader that went away
  // stops it through the broken-pipe signal.
  auto* user = reinterpret_cast<u_char*>(dumper);
  while (pcap_dispatch(handle, -1, dump_packet, user) >= 0) pcap_dump_flush(dumper);
  pcap_dump_flush(dumper);
}

}  // namespace capture
