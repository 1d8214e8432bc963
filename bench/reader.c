/* Reader of the capture benchmark: counts the records of a pcap stream on
 * standard input without being what slows the writer down.
 *
 * In the default mode it reads in large chunks: after a short read it
 * sleeps a little so that the pipe fills, which keeps the writer from
 * waking it on every record. With -l it reads as eagerly as it can and
 * times each of the generator's packets from its send time to the moment
 * its record was read. Both grow the pipe to 1 MiB. Two more readers leave
 * the pipe at the size it came with, to see what the writer's side of it
 * changes: -n reads as eagerly as it can, -p also pauses for 20 ms after
 * every 100 ms.
 *
 * Prints "header_ns=N" (CLOCK_MONOTONIC when the 24-byte file header had
 * arrived) as soon as it has it, and at the end of the stream one line:
 *   records=N ours=N bytes=N header_ns=N [lat_n=N lat_p50_us=X lat_p90_us=X lat_p99_us=X lat_max_us=X]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "payload.h"

enum {
  kChunk = 4 << 20,
  kFileHeader = 24,
  kRecordHeader = 16,
  kPayloadAt = 14 + 20 + 8,
  kMaxDelays = 4 << 20,
};

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint32_t get32(const unsigned char* p, int swapped) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

static int cmp_u64(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

static double pct_us(const uint64_t* v, size_t n, double q) {
  size_t i = (size_t)(q * (double)(n - 1) + 0.5);
  return (double)v[i] / 1000.0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  int latency = strcmp(mode, "-l") == 0;
  int naive = strcmp(mode, "-n") == 0;
  int pausing = strcmp(mode, "-p") == 0;
  /* A larger pipe lets the writer go on while this reader sleeps. */
  if (!naive && !pausing) fcntl(0, F_SETPIPE_SZ, 1 << 20);
  uint64_t next_pause = now_ns() + 100000000u;

  unsigned char* buf = malloc(kChunk + 65536);
  uint64_t* delays = latency ? malloc(sizeof(uint64_t) * kMaxDelays) : NULL;
  if (buf == NULL || (latency && delays == NULL)) return 1;

  size_t have = 0, ndelays = 0;
  unsigned long long records = 0, ours = 0, bytes = 0, header_ns = 0;
  int swapped = -1; /* unknown until the file header is in */
  for (;;) {
    ssize_t n = read(0, buf + have, kChunk - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const uint64_t t = now_ns();
    bytes += (unsigned long long)n;
    have += (size_t)n;

    size_t at = 0;
    if (swapped < 0) {
      if (have < kFileHeader) continue;
      uint32_t magic;
      memcpy(&magic, buf, 4);
      if (magic == 0xa1b2c3d4u || magic == 0xa1b23c4du) {
        swapped = 0;
      } else if (magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u) {
        swapped = 1;
      } else {
        fprintf(stderr, "reader: not a pcap stream (magic %08x)\n", magic);
        return 1;
      }
      header_ns = t;
      printf("header_ns=%llu\n", header_ns);
      fflush(stdout);
      at = kFileHeader;
    }
    while (have - at >= kRecordHeader) {
      const uint32_t caplen = get32(buf + at + 8, swapped);
      if (caplen > kChunk / 2) {
        fprintf(stderr, "reader: record of %u bytes, stream out of step\n", caplen);
        return 1;
      }
      if (have - at < kRecordHeader + caplen) break;
      const unsigned char* data = buf + at + kRecordHeader;
      records++;
      struct bench_payload p;
      if (caplen >= kPayloadAt + sizeof p) {
        memcpy(&p, data + kPayloadAt, sizeof p);
        if (p.magic == BENCH_MAGIC) {
          ours++;
          if (latency && ndelays < kMaxDelays && t >= p.sent_ns) delays[ndelays++] = t - p.sent_ns;
        }
      }
      at += kRecordHeader + caplen;
    }
    memmove(buf, buf + at, have - at);
    have -= at;
    /* A short read means the pipe was drained: give it time to fill. */
    if (pausing && t >= next_pause) {
      struct timespec pause = {0, 20000000};
      nanosleep(&pause, NULL);
      next_pause = now_ns() + 100000000u;
    }
    if (!latency && !naive && !pausing && (size_t)n < (64u << 10)) {
      struct timespec pause = {0, 500000};
      nanosleep(&pause, NULL);
    }
  }

  printf("records=%llu ours=%llu bytes=%llu header_ns=%llu", records, ours, bytes, header_ns);
  if (latency && ndelays > 0) {
    qsort(delays, ndelays, sizeof *delays, cmp_u64);
    printf(" lat_n=%zu lat_p50_us=%.1f lat_p90_us=%.1f lat_p99_us=%.1f lat_max_us=%.1f", ndelays,
           pct_us(delays, ndelays, 0.5), pct_us(delays, ndelays, 0.9),
           pct_us(delays, ndelays, 0.99), (double)delays[ndelays - 1] / 1000.0);
  }
  printf("\n");
  return 0;
}
