#!/usr/bin/env bash
# Installs the Debian packages that building and testing pktgrab need, and
# the deb-src entries that fetching Debian's libpcap, curl and c-ares sources
# needs:
#   scripts/install-packages.sh [--arch ARCH]
# --arch adds what a cross build for another Debian architecture needs: the
# architecture itself (multiarch), Debian's cross toolchain, the
# architecture's archives that are linked in, and qemu-user-static to run
# its executables.
# Safe to run again: it changes nothing that is already in place.
set -euo pipefail

arch=
case ${1:-} in
  --arch) arch=${2:?--arch needs an architecture} ;;
  "") ;;
  *) echo "usage: scripts/install-packages.sh [--arch ARCH]" >&2; exit 2 ;;
esac
[ "$arch" != "$(dpkg --print-architecture)" ] || arch=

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

# The archives linked into the executable and its tests, for the
# architecture built for.
target_packages=(libc6-dev libssl-dev libexpat1-dev libgtest-dev libgmock-dev)

added_arch=0
if [ -n "$arch" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    added_arch=1
  fi
  # The unit tests are linked dynamically, and load the architecture's C++
  # runtime under the emulator.
  packages+=(crossbuild-essential-"$arch" qemu-user-static "${target_packages[@]/%/:$arch}"
             libstdc++6:"$arch")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

added_src=0
ensure_deb_src && added_src=1
if [ ${#missing[@]} -gt 0 ] || [ "$added_src" = 1 ] || [ "$added_arch" = 1 ]; then
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
