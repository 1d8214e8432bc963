/* Sends numbered UDP datagrams to 127.0.0.1 as fast as asked: the load of
 * the soak and storm tests, which Python cannot produce.
 *   flood PORT COUNT RATE_PER_SECOND [PAYLOAD_BYTES [PID]]
 * Each payload starts with its sequence number (8 bytes, little-endian),
 * from 0. RATE 0 sends without pause. Ends after COUNT datagrams; with a
 * PID, sends that process SIGTERM right after the last one. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBatch = 64, kMaxPayload = 1400 };

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: flood PORT COUNT RATE [PAYLOAD_BYTES [PID]]\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const uint64_t count = strtoull(argv[2], NULL, 10);
  const double rate = strtod(argv[3], NULL);
  size_t payload = argc > 4 ? (size_t)atoi(argv[4]) : 16;
  if (payload < 8) payload = 8;
  if (payload > kMaxPayload) payload = kMaxPayload;
  const pid_t stop_pid = argc > 5 ? (pid_t)atoi(argv[5]) : 0;

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  static unsigned char data[kBatch][kMaxPayload];
  struct iovec iov[kBatch];
  struct mmsghdr messages[kBatch];
  memset(messages, 0, sizeof messages);
  for (int i = 0; i < kBatch; ++i) {
    iov[i].iov_base = data[i];
    iov[i].iov_len = payload;
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }

  const double start = now();
  uint64_t sent = 0;
  while (sent < count) {
    unsigned n = count - sent < kBatch ? (unsigned)(count - sent) : kBatch;
    for (unsigned i = 0; i < n; ++i) {
      const uint64_t seq = sent + i;
      for (int b = 0; b < 8; ++b) data[i][b] = (unsigned char)(seq >> (8 * b));
    }
    const int done = sendmmsg(fd, messages, n, 0);
    if (done < 0) {
      perror("sendmmsg");
      return 1;
    }
    sent += (uint64_t)done;
    if (rate > 0) {
      const double due = start + (double)sent / rate;
      const double wait = due - now();
      if (wait > 0) usleep((useconds_t)(wait * 1e6));
    }
  }
  if (stop_pid > 0 && kill(stop_pid, SIGTERM) != 0) {
    perror("kill");
    return 1;
  }
  printf("%llu\n", (unsigned long long)sent);
  return 0;
}
