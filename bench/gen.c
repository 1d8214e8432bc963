/* Traffic generator of the capture benchmark: sends a fixed number of UDP
 * datagrams of one frame size at a fixed rate (or as fast as it can) with
 * sendmmsg, and reports how many left and how long that took.
 *
 * Each payload starts with a sequence number, the CLOCK_MONOTONIC time at
 * which its batch was handed to the kernel and a magic word, so that the
 * reader can tell our packets apart and time their way to the pcap stream.
 *
 *   gen -d ADDR -p PORT -s FRAME_BYTES -n COUNT [-r PPS (0: no limit)] [-t MAX_SECONDS]
 * prints: sent=N elapsed_ns=N
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "payload.h"

enum { kMaxBatch = 64, kHeaders = 14 + 20 + 8 };

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void sleep_until(uint64_t deadline) {
  struct timespec ts = {.tv_sec = (time_t)(deadline / 1000000000u),
                        .tv_nsec = (long)(deadline % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
  }
}

static void usage(void) {
  fprintf(stderr, "usage: gen -d ADDR -p PORT -s FRAME_BYTES -n COUNT [-r PPS] [-t MAX_SECONDS]\n");
  exit(2);
}

int main(int argc, char** argv) {
  const char* addr = NULL;
  long port = 0, frame = 0, count = 0, rate = 0, max_seconds = 60;
  int opt;
  while ((opt = getopt(argc, argv, "d:p:s:n:r:t:")) != -1) {
    switch (opt) {
      case 'd': addr = optarg; break;
      case 'p': port = strtol(optarg, NULL, 10); break;
      case 's': frame = strtol(optarg, NULL, 10); break;
      case 'n': count = strtol(optarg, NULL, 10); break;
      case 'r': rate = strtol(optarg, NULL, 10); break;
      case 't': max_seconds = strtol(optarg, NULL, 10); break;
      default: usage();
    }
  }
  const long payload_len = frame - kHeaders;
  if (addr == NULL || port <= 0 || port > 65535 || count <= 0 || rate < 0 || max_seconds <= 0 ||
      payload_len < (long)sizeof(struct bench_payload) || payload_len > 65000) {
    usage();
  }

  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  if (inet_pton(AF_INET, addr, &to.sin_addr) != 1) usage();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
    perror("gen: socket");
    return 1;
  }
  int sndbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

  /* Small batches at low rates keep the spacing even; large ones at high
   * rates keep the system-call cost per packet low. */
  long batch = rate == 0 ? kMaxBatch : rate / 20000;
  if (batch < 1) batch = 1;
  if (batch > kMaxBatch) batch = kMaxBatch;

  static char buffers[kMaxBatch][65536];
  struct iovec iov[kMaxBatch];
  struct mmsghdr msgs[kMaxBatch];
  memset(msgs, 0, sizeof msgs);
  for (int i = 0; i < kMaxBatch; i++) {
    memset(buffers[i], 'x', sizeof buffers[i]);
    iov[i].iov_base = buffers[i];
    iov[i].iov_len = (size_t)payload_len;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }

  const uint64_t start = now_ns();
  const uint64_t give_up = start + (uint64_t)max_seconds * 1000000000u;
  long sent = 0, errors = 0;
  while (sent < count) {
    if (rate > 0) sleep_until(start + (uint64_t)((double)sent * 1e9 / (double)rate));
    const uint64_t t = now_ns();
    if (t > give_up) break;
    long n = count - sent < batch ? count - sent : batch;
    for (long i = 0; i < n; i++) {
      struct bench_payload p = {.seq = (uint64_t)(sent + i), .sent_ns = t, .magic = BENCH_MAGIC};
      memcpy(buffers[i], &p, sizeof p);
    }
    int done = sendmmsg(fd, msgs, (unsigned)n, 0);
    if (done < 0) {
      /* A full socket buffer or a refused neighbour is worth a retry, not
       * an end; the deadline above bounds the retries. */
      if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR && errno != ECONNREFUSED) {
        perror("gen: sendmmsg");
        return 1;
      }
      errors++;
      continue;
    }
    sent += done;
  }
  const uint64_t elapsed = now_ns() - start;
  printf("sent=%ld elapsed_ns=%llu send_errors=%ld\n", sent, (unsigned long long)elapsed, errors);
  return sent == count ? 0 : 1;
}
