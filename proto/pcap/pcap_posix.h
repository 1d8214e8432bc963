// The capture binding's low-level helpers, working directly on libpcap's
// and the C library's interfaces; named in lower case like libpcap's own.
#pragma once

#include <pcap/pcap.h>

namespace capture {

/// Sets (nonblocking != 0) or clears O_NONBLOCK on the descriptor, keeping
/// its other status flags. Returns 0, or -1 when fcntl fails.
int setnonblock_fd(int descriptor, int nonblocking);

/// The per-packet handler of do_dump: user is the pcap_dumper_t, and the
/// packet goes to pcap_dump unchanged.
void dump_packet(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes);

/// Runs libpcap's capture loop without a packet limit, writing every packet
/// with the dumper, until a break request or a capture error ends it: one
/// pcap_dispatch after another, with the dumper's stream flushed after each
/// batch and once more at the end.
void do_dump(pcap_t* handle, pcap_dumper_t* dumper);

}  // namespace capture
