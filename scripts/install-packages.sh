#!/usr/bin/env bash
# Installs the Debian packages that building and testing pktgrab need, and
# the deb-src entries that fetching Debian's libpcap, curl and c-ares sources
# needs.
# Safe to run again: it changes nothing that is already in place.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev flex bison
  libgtest-dev nlohmann-json3-dev libssl-dev libexpat1-dev openssl
  tcpdump iproute2 util-linux libcap2-bin
  python3 python3-pytest python3-debian man-db
  clang-16 libclang-rt-16-dev clang-tidy-16 clang-format-16 lld
)

ensure_deb_src() {
  local sources=/etc/apt/sources.list.d/debian.sources
  local src_sources=/etc/apt/sources.list.d/pktgrab-debian-src.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return 1
  fi
  [ -f "$sources" ] || { echo "install-packages: no $sources to derive deb-src entries from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$sources" > "$src_sources"
  return 0
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

added_src=0
ensure_deb_src && added_src=1
if [ ${#missing[@]} -gt 0 ] || [ "$added_src" = 1 ]; then
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
