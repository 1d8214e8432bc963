// The capture binding's low-level helpers, working directly on libpcap's
// and the C library's interfaces; named in lower case like libpcap's own.
#pragma once

#include <pcap/pcap.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace capture {

/// Sets (nonblocking != 0) or clears O_NONBLOCK on the descriptor, keeping
/// its other status flags. Returns 0, or -1 when fcntl fails.
int setnonblock_fd(int descriptor, int nonblocking);

/// What the per-packet handlers work on: the handle and its dumper, and
/// how many records the dumper has been handed.
struct DumpTarget {
  pcap_t* handle = nullptr;
  pcap_dumper_t* dumper = nullptr;
  std::uint64_t records = 0;
};

/// The per-packet handler of do_dump: user is the DumpTarget, and the
/// packet goes to pcap_dump unchanged.
void dump_packet(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes);

/// Runs libpcap's capture loop without a packet limit, writing every packet
/// with the target's dumper, until a break request or a capture error ends
/// it: one pcap_dispatch after another, with the dumper's stream flushed
/// after each batch and once more at the end. Returns PCAP_ERROR_BREAK
/// after a break request, PCAP_ERROR after a capture error.
int do_dump(DumpTarget* target);

/// After a break request: writes what the kernel captured up to the time
/// stamp until and still holds, in the handle's non-blocking mode. The
/// kernel hands a block of packets over once it is full or once the read
/// timeout has passed since its first packet, so the drain waits for
/// blocks until settled (CLOCK_MONOTONIC) unless a packet stamped after
/// until shows that all before it are out. Ends early on a capture error
/// or when the stream fails (a reader gone, a write ended by a stalled
/// reader's grace period), and never writes a packet stamped after until.
void do_drain(DumpTarget* target, const timeval& until, const timespec& settled);

}  // namespace capture
