/* Bare reference programs of the capture benchmark: the capture tool's
 * design with nothing around it, and its variants, so that the tool can be
 * held against the limit of its own design.
 *
 *   ref MODE INTERFACE FILTER [BUFFER_BYTES]
 *
 * MODE:
 *   unbuffered      libpcap's writer on an unbuffered stream, pcap_loop
 *                   with pcap_dump: two writes per packet
 *   buffered        the same on a fully buffered stream (the C library's
 *                   default buffer)
 *   flush-per-packet  buffered stream, pcap_loop with a handler that
 *                   flushes after each record: one write per packet
 *   empty           pcap_loop with a handler that does nothing
 *   dispatch-flush  buffered stream, pcap_dispatch in a loop and one flush
 *                   after each batch that libpcap hands over; BUFFER_BYTES
 *                   sets the stream's buffer (default 4 MiB, more than any
 *                   batch, so that the flushes are the only writes)
 *   dispatch-flush-grow  the same, after growing standard output, when it
 *                   is a pipe, to the most an unprivileged process may
 *   launch          writes a 24-byte header at once and waits: the cost of
 *                   launching a static program the way the benchmark does
 *
 * Opens the capture as the tool does: 2 MiB buffer, snapshot length 65552,
 * read timeout 10 ms, not promiscuous; the file header goes out before the
 * filter is installed. Any of SIGINT, SIGTERM, SIGHUP, SIGPIPE stops it;
 * it then reports libpcap's counts on standard error.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pcap_t* handle;
static volatile sig_atomic_t stopping;

static void on_signal(int signo) {
  (void)signo;
  stopping = 1;
  if (handle != NULL) pcap_breakloop(handle);
}

static void ignore_packet(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  (void)user;
  (void)h;
  (void)bytes;
}

static void dump_and_flush(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  pcap_dump(user, h, bytes);
  pcap_dump_flush((pcap_dumper_t*)user);
}

/* Grows the pipe on the descriptor to /proc/sys/fs/pipe-max-size; a
 * descriptor that is no pipe is left alone. */
static void grow_pipe(int descriptor) {
  FILE* limit = fopen("/proc/sys/fs/pipe-max-size", "r");
  int most = 0;
  if (limit == NULL || fscanf(limit, "%d", &most) != 1) most = 1 << 20;
  if (limit != NULL) fclose(limit);
  if (fcntl(descriptor, F_GETPIPE_SZ) > 0) fcntl(descriptor, F_SETPIPE_SZ, most);
}

static void fail(const char* what, const char* why) {
  fprintf(stderr, "ref: %s: %s\n", what, why);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr,
            "usage: ref unbuffered|buffered|flush-per-packet|empty|dispatch-flush|"
            "dispatch-flush-grow|launch INTERFACE FILTER [BUFFER_BYTES]\n");
    return 2;
  }
  const char* mode = argv[1];
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigfillset(&sa.sa_mask);
  const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (size_t i = 0; i < sizeof stops / sizeof stops[0]; i++) sigaction(stops[i], &sa, NULL);

  if (strcmp(mode, "launch") == 0) {
    static const unsigned char header[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    if (write(1, header, sizeof header) != (ssize_t)sizeof header) return 1;
    while (!stopping) pause();
    return 0;
  }

  char errbuf[PCAP_ERRBUF_SIZE] = "";
  handle = pcap_create(argv[2], errbuf);
  if (handle == NULL) fail("pcap_create", errbuf);
  if (pcap_set_buffer_size(handle, 2 << 20) != 0 || pcap_set_snaplen(handle, 65552) != 0 ||
      pcap_set_timeout(handle, 10) != 0 || pcap_activate(handle) != 0) {
    fail("opening the capture", pcap_geterr(handle));
  }

  FILE* out = fdopen(1, "wb");
  if (out == NULL) fail("fdopen", "standard output");
  static char batch_buffer[4 << 20];
  size_t buffer_bytes = sizeof batch_buffer;
  if (argc == 5) buffer_bytes = strtoul(argv[4], NULL, 0);
  if (buffer_bytes == 0 || buffer_bytes > sizeof batch_buffer) fail("buffer size", argv[4]);
  int ok = 0;
  if (strcmp(mode, "unbuffered") == 0) {
    ok = setvbuf(out, NULL, _IONBF, 0) == 0;
  } else if (strcmp(mode, "dispatch-flush") == 0 || strcmp(mode, "flush-per-packet") == 0 ||
             strcmp(mode, "dispatch-flush-grow") == 0) {
    ok = setvbuf(out, batch_buffer, _IOFBF, buffer_bytes) == 0;
  } else {
    ok = strcmp(mode, "buffered") == 0 || strcmp(mode, "empty") == 0;
  }
  if (!ok) fail("unknown mode", mode);
  pcap_dumper_t* dumper = pcap_dump_fopen(handle, out);
  if (dumper == NULL) fail("pcap_dump_fopen", pcap_geterr(handle));
  if (strcmp(mode, "empty") == 0 || strcmp(mode, "flush-per-packet") == 0) fflush(out);

  struct bpf_program program;
  if (pcap_compile(handle, &program, argv[3], 1, PCAP_NETMASK_UNKNOWN) != 0 ||
      pcap_setfilter(handle, &program) != 0) {
    fail("filter", pcap_geterr(handle));
  }
  pcap_freecode(&program);

  if (strcmp(mode, "empty") == 0) {
    pcap_loop(handle, 0, ignore_packet, NULL);
  } else if (strcmp(mode, "flush-per-packet") == 0) {
    pcap_loop(handle, 0, dump_and_flush, (u_char*)dumper);
  } else if (strncmp(mode, "dispatch-flush", 14) == 0) {
    if (strcmp(mode, "dispatch-flush-grow") == 0) grow_pipe(1);
    while (!stopping) {
      const int n = pcap_dispatch(handle, -1, pcap_dump, (u_char*)dumper);
      if (n < 0) break;
      if (n > 0 && fflush(out) != 0) break;
    }
  } else {
    pcap_loop(handle, 0, pcap_dump, (u_char*)dumper);
  }
  fflush(out);
  /* The empty loop writes no records, so its count comes from here. */
  struct pcap_stat stats;
  if (pcap_stats(handle, &stats) == 0) {
    fprintf(stderr, "ref: received=%u dropped=%u\n", stats.ps_recv, stats.ps_drop);
  }
  pcap_close(handle);
  return 0;
}
