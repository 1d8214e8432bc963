#!/usr/bin/env bash
# Remakes pktgrab/link-order.txt, the order in which ld.lld lays out what
# start-up and the capture loop touch (pktgrab/link-layout.ld says why).
# Run it as root after changes to start-up or to the capture path, then
# commit the file; a stale order costs resident memory, never correctness.
# It takes some three minutes: callgrind runs, then about 20 relinks.
# `scripts/link-order.sh --check` (no root; scripts/test.sh runs it) lists
# the entries that name no symbol of the executable and the file patterns
# of pktgrab/link-layout.ld that name no file of the link, and exits 1
# if there are any.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --check ]; then
  cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
  exec /usr/bin/python3 "$repo/scripts/link_order.py" --check \
    --build "$repo/build" --order "$repo/pktgrab/link-order.txt" \
    --layout "$repo/pktgrab/link-layout.ld"
fi
if [ "$(id -u)" != 0 ]; then
  echo "link-order.sh must run as root (network namespace, capabilities, perf)" >&2
  exit 1
fi

"$repo/scripts/install-packages.sh"
need=()
command -v valgrind >/dev/null || need+=(valgrind)
command -v perf >/dev/null || need+=(linux-perf)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
exec unshare -n /usr/bin/python3 "$repo/scripts/link_order.py" \
  --build "$repo/build" --order "$repo/pktgrab/link-order.txt"
