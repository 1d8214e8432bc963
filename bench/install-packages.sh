#!/usr/bin/env bash
# Installs what the benchmark needs beyond the project's own build packages:
# the peers it compares against, the tools it measures with and the plotting
# library. dumpcap is optional: when it cannot be installed the benchmark
# runs without it and says so. Safe to run again.
set -uo pipefail

required=(tcpdump iproute2 util-linux strace gcc python3 python3-matplotlib python3-pytest)
optional=(wireshark-common)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

need=($(missing "${required[@]}"))
want=($(missing "${optional[@]}"))
if [ ${#need[@]} -eq 0 ] && [ ${#want[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether non-root users may capture; the benchmark
# grants the capability itself, so the answer is no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update -q >/dev/null || echo "bench: apt-get update failed" >&2
if [ ${#need[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${need[@]}" || {
    echo "bench: cannot install ${need[*]}" >&2
    exit 1
  }
fi
if [ ${#want[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${want[@]}" ||
    echo "bench: cannot install ${want[*]}; the runs without them go on" >&2
fi
exit 0
