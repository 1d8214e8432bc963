#!/usr/bin/env bash
# The capture benchmark in one command: installs what it needs, builds
# pktgrab and the benchmark's own programs, and runs every capture program
# side by side on the same traffic. Results land in build/bench/.
#
#   bench/run.sh [--runs N] [--only 'pktgrab,tcpdump -U,...'] [--buffer-kib 64,128,...] [--alloc]
#
# --alloc also builds a dynamically linked pktgrab and counts its heap
# allocations under valgrind for two packet counts.
# Must run as root: it makes network namespaces and grants CAP_NET_RAW.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out="$repo/build/bench"
tools="$out/tools"
deps="${PKTGRAB_DEPS_DIR:-$HOME/.cache/pktgrab-deps}"

if [ "$(id -u)" != 0 ]; then
  echo "bench/run.sh must run as root (network namespaces, capabilities)" >&2
  exit 1
fi

alloc=()
args=()
for a in "$@"; do
  if [ "$a" = --alloc ]; then alloc=(--alloc); else args+=("$a"); fi
done

"$repo/scripts/install-packages.sh"
"$repo/bench/install-packages.sh"
"$repo/scripts/build-deps.sh"

cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
ninja -C "$repo/build" pktgrab >/dev/null

mkdir -p "$tools"
cflags=(-O2 -Wall -Wextra -Werror)
gcc "${cflags[@]}" -o "$tools/gen" "$repo/bench/gen.c"
gcc "${cflags[@]}" -o "$tools/reader" "$repo/bench/reader.c"
# Linked like pktgrab: statically, against the same libpcap.
gcc "${cflags[@]}" -static -I"$deps/libpcap/include" -o "$tools/ref" "$repo/bench/ref.c" \
  "$deps/libpcap/lib/libpcap.a"

if [ ${#alloc[@]} -gt 0 ]; then
  cmake -S "$repo" -B "$out/dynamic" -G Ninja -DPKTGRAB_STATIC=OFF >/dev/null
  ninja -C "$out/dynamic" pktgrab >/dev/null
  alloc=(--alloc "$out/dynamic/pktgrab/pktgrab")
fi

echo "bench: load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors" >&2
exec /usr/bin/python3 "$repo/bench/bench.py" --tools "$tools" --pktgrab "$repo/build/pktgrab/pktgrab" \
  --out "$out" "${alloc[@]}" "${args[@]}"
