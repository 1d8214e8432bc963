#!/usr/bin/env bash
# Builds the static libraries that Debian does not ship in a statically
# linkable form, from Debian's own source packages, into a cache folder:
#   scripts/build-deps.sh CACHE_DIR
# libpcap: only Linux packet-socket capture (no D-Bus, RDMA, Bluetooth, USB,
# netmap, DPDK or libnl), installed under CACHE_DIR/libpcap.
set -euo pipefail

cache=${1:?usage: build-deps.sh CACHE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Bump when the build recipe changes, so that old caches are rebuilt.
recipe=1
stamp="$cache/libpcap/.recipe-$recipe"
[ -f "$stamp" ] && [ -f "$cache/libpcap/lib/libpcap.a" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"
cd "$work"
apt-get source -q libpcap >/dev/null 2>&1 || apt-get source -q libpcap
src=$(find . -maxdepth 1 -type d -name 'libpcap-1.10*' | head -n 1)
[ -n "$src" ] || { echo "build-deps: no libpcap 1.10 source package found" >&2; exit 1; }
cd "$src"
patch -p1 < "$here/libpcap-unknown-proto.patch"
./configure -q --prefix="$cache/libpcap.tmp" --disable-shared \
  --enable-ipv6 --disable-remote --disable-usb --disable-netmap \
  --disable-bluetooth --disable-dbus --disable-rdma --without-libnl \
  --without-dag --without-septel --without-snf --without-turbocap \
  --without-dpdk --with-pcap=linux CFLAGS='-O2 -g -fPIC'
make -s -j"$(nproc)" >/dev/null
make -s install >/dev/null
rm -rf "$cache/libpcap"
mv "$cache/libpcap.tmp" "$cache/libpcap"
touch "$cache/libpcap/.recipe-$recipe"
echo "build-deps: libpcap built into $cache/libpcap"
