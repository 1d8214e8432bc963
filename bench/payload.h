/* The head of every payload the benchmark's generator sends, as the reader
 * finds it right after the Ethernet, IPv4 and UDP headers. */
#ifndef BENCH_PAYLOAD_H
#define BENCH_PAYLOAD_H

#include <stdint.h>

#define BENCH_MAGIC 0x70676274u

struct bench_payload {
  uint64_t seq;
  uint64_t sent_ns; /* CLOCK_MONOTONIC when the batch went to sendmmsg */
  uint32_t magic;
} __attribute__((packed));

#endif
