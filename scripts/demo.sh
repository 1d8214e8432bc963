#!/usr/bin/env bash
# Installs what pktgrab needs, builds it in build/, and shows one real
# capture the way pktgrab is meant to run: as an unprivileged account
# (uid 65534) holding only CAP_NET_RAW, from a copy of the executable owned
# by that account with mode 0500, on the loopback interface of a private
# network namespace, with a little generated traffic. The pcap stream on
# pktgrab's stdout is decoded by tcpdump; pktgrab's log goes to stderr. The
# capture stops by itself after a few seconds (SIGINT from timeout).
# Must run as root (it makes the namespace and hands out the capability).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${DEMO_SECONDS:-6}

if [ "${1:-}" = --inside ]; then
  # Second stage, inside the private network namespace.
  exe=$2
  ip link set lo up
  (
    sleep 1
    for n in 1 2 3; do
      echo "hello $n" > /dev/udp/127.0.0.1/9999   # nothing listens: ICMP port unreachable
      (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null || true   # refused: SYN, then RST
      sleep 1
    done
  ) &
  traffic=$!
  echo "--- pktgrab -i lo -f 'udp or tcp or icmp', decoded by tcpdump -r - -nn"
  set +e
  timeout -s INT "$seconds" \
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      --inh-caps=+net_raw --ambient-caps=+net_raw \
      "$exe" -i lo -f 'udp or tcp or icmp' \
    | tcpdump -l -r - -nn
  statuses=("${PIPESTATUS[@]}")
  set -e
  wait "$traffic" || true
  # timeout answers 124 when it had to send the signal, which is the plan.
  if [ "${statuses[0]}" != 124 ] && [ "${statuses[0]}" != 0 ]; then
    echo "demo: pktgrab ended with status ${statuses[0]}" >&2
    exit 1
  fi
  if [ "${statuses[1]}" != 0 ]; then
    echo "demo: tcpdump could not read the stream (status ${statuses[1]})" >&2
    exit 1
  fi
  echo "--- done: pktgrab stopped on SIGINT after ${seconds}s"
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "scripts/demo.sh must run as root (it makes a network namespace and gives" >&2
  echo "pktgrab CAP_NET_RAW); run it as root, e.g. sudo scripts/demo.sh" >&2
  exit 1
fi

"$repo/scripts/install-packages.sh"
"$repo/scripts/build-deps.sh"
cmake -S "$repo" -B "$repo/build" -G Ninja
ninja -C "$repo/build"

# Deploy: a copy owned by the unprivileged account, mode r-x------.
dir=$(mktemp -d /tmp/pktgrab-demo.XXXXXX)
trap 'rm -rf "$dir"' EXIT
chmod 0755 "$dir"
cp "$repo/build/pktgrab/pktgrab" "$dir/pktgrab"
chown 65534:65534 "$dir/pktgrab"
chmod 0500 "$dir/pktgrab"
ls -l "$dir/pktgrab"

cd "$dir"
unshare -n -- "$repo/scripts/demo.sh" --inside "$dir/pktgrab"
