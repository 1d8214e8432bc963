#!/usr/bin/env python3
"""How a fleet of hosts starting pktgrab at once fares against the parameter
store's rate limit.

Each host starts at a time drawn uniformly from the window and makes one
GetParametersByPath call. The store admits calls through a token bucket
(RATE tokens a second, holding at most one second's worth). A call that
finds no token is throttled; the host retries as pktgrab does, after a wait
of random * min(20 s, 2^(n-1) s) for its n-th retry, until its attempts
are used up, and then fails to start.

  bench/fleet.py                 the table of standard scenarios
  bench/fleet.py 20000 120 40 5  one scenario: hosts, window s, rate/s, attempts

Prints, per scenario, the median over a few seeds of: hosts that fail to
start, the time the last host started, and the 99th percentile start delay
(time from a host's first call to its success).
"""

import heapq
import random
import statistics
import sys

CAP = 20.0  # the back-off cap, seconds
SEEDS = (1, 2, 3)

# hosts, window (s), rate (calls/s), attempts
SCENARIOS = [
    (1_000, 10, 40, 3),
    (1_000, 10, 40, 10),
    (1_000, 30, 40, 3),
    (10_000, 60, 40, 3),
    (10_000, 60, 40, 30),
    (10_000, 250, 40, 3),
    (10_000, 300, 40, 3),
    (10_000, 60, 1_000, 3),
    (50_000, 10, 1_000, 3),
    (50_000, 10, 1_000, 10),
    (50_000, 60, 1_000, 3),
]


class Bucket:
    """A token bucket that starts full."""

    def __init__(self, rate):
        self.rate = rate
        self.size = float(rate)
        self.tokens = self.size
        self.at = 0.0

    def take(self, now):
        self.tokens = min(self.size, self.tokens + (now - self.at) * self.rate)
        self.at = now
        if self.tokens >= 1.0:
            self.tokens -= 1.0
            return True
        return False


def simulate(hosts, window, rate, attempts, seed):
    """Returns (failed hosts, last start time, start delays)."""
    rng = random.Random(seed)
    bucket = Bucket(rate)
    # (time of the call, host, attempt number from 1, time of its first call)
    calls = []
    for host in range(hosts):
        start = rng.uniform(0.0, window)
        calls.append((start, host, 1, start))
    heapq.heapify(calls)
    failed = 0
    last_start = 0.0
    delays = []
    while calls:
        now, host, attempt, first = heapq.heappop(calls)
        if bucket.take(now):
            last_start = max(last_start, now)
            delays.append(now - first)
        elif attempt >= attempts:
            failed += 1
        else:
            wait = rng.random() * min(CAP, 2.0 ** (attempt - 1))
            heapq.heappush(calls, (now + wait, host, attempt + 1, first))
    return failed, last_start, delays


def scenario(hosts, window, rate, attempts):
    runs = [simulate(hosts, window, rate, attempts, seed) for seed in SEEDS]
    failed = statistics.median(r[0] for r in runs)
    last = statistics.median(r[1] for r in runs)
    p99 = statistics.median(
        (sorted(r[2])[int(0.99 * (len(r[2]) - 1))] if r[2] else 0.0) for r in runs)
    return failed / hosts * 100.0, last, p99


def main(argv):
    if len(argv) == 4:
        rows = [tuple(int(a) for a in argv)]
    elif not argv:
        rows = SCENARIOS
    else:
        sys.exit(__doc__)
    print("| hosts starting | window | limit | attempts | hosts that fail to start "
          "| last host started at | p99 start delay |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for hosts, window, rate, attempts in rows:
        failed, last, p99 = scenario(hosts, window, rate, attempts)
        print(f"| {hosts:,} | {window} s | {rate:,}/s | {attempts} | {failed:.0f} % "
              f"| {last:.0f} s | {p99:.0f} s |")


if __name__ == "__main__":
    main(sys.argv[1:])
