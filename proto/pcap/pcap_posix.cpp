#include "proto/pcap/pcap_posix.h"

#include <fcntl.h>
#include <poll.h>

#include <cstdio>

namespace capture {

int setnonblock_fd(int descriptor, int nonblocking) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  const int wanted = nonblocking != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return fcntl(descriptor, F_SETFL, wanted) < 0 ? -1 : 0;
}

void dump_packet(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes) {
  auto* target = reinterpret_cast<DumpTarget*>(user);
  ++target->records;
  pcap_dump(reinterpret_cast<u_char*>(target->dumper), header, bytes);
}

int do_dump(DumpTarget* target) {
  // What pcap_loop does with no count, plus one flush per batch: each
  // record reaches the descriptor before the next wait for packets. A
  // failed flush is dropped: a reader that went away stops the capture
  // through the broken-pipe signal.
  auto* user = reinterpret_cast<u_char*>(target);
  int got = 0;
  while ((got = pcap_dispatch(target->handle, -1, dump_packet, user)) >= 0) {
    pcap_dump_flush(target->dumper);
  }
  pcap_dump_flush(target->dumper);
  return got;
}

namespace {

struct DrainTarget {
  DumpTarget* target;
  timeval until;
  bool done;
};

void drain_packet(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes) {
  auto* drain = reinterpret_cast<DrainTarget*>(user);
  // A later packet means every earlier one has been handed over; a failed
  // stream would block each further write until the next interruption.
  if (timercmp(&header->ts, &drain->until, >) ||
      std::ferror(pcap_dump_file(drain->target->dumper)) != 0) {
    drain->done = true;
    pcap_breakloop(drain->target->handle);
    return;
  }
  dump_packet(reinterpret_cast<u_char*>(drain->target), header, bytes);
}

// Waits, at most until settled, for the kernel to hand over a block;
// false once settled has passed.
bool wait_for_block(pcap_t* handle, const timespec& settled) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left_ns =
      (settled.tv_sec - now.tv_sec) * 1'000'000'000LL + (settled.tv_nsec - now.tv_nsec);
  if (left_ns <= 0) return false;
  pollfd ring{pcap_get_selectable_fd(handle), POLLIN, 0};
  // Rounded up, so that the last wait is not a busy one of 0 ms. An
  // interrupted poll simply leads to one more look at the ring.
  poll(&ring, 1, static_cast<int>((left_ns + 999'999) / 1'000'000));
  return true;
}

}  // namespace

void do_drain(DumpTarget* target, const timeval& until, const timespec& settled) {
  DrainTarget drain{target, until, false};
  auto* user = reinterpret_cast<u_char*>(&drain);
  std::FILE* stream = pcap_dump_file(target->dumper);
  while (!drain.done && std::ferror(stream) == 0) {
    // PCAP_ERROR_BREAK comes from drain_packet, or from a late break
    // request, after which the drain simply goes on.
    const int got = pcap_dispatch(target->handle, -1, drain_packet, user);
    pcap_dump_flush(target->dumper);
    if (got == PCAP_ERROR) break;
    if (got == 0 && !wait_for_block(target->handle, settled)) break;
  }
}

}  // namespace capture
